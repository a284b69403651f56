// The baud box typed into at random, ten thousand times: every edit reopens the port with the
// text as typed, whatever it holds, and the port comes out of it in a sane state.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <array>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <utility>

#include "serial/device_control.h"
#include "tests/ui/form_fixture.h"
#include "ui/panel_terminal.h"
#include "ui/port_selection.h"

namespace quobin::testing {
namespace {

constexpr int kEdits = 10000;
constexpr unsigned kSeed = 20261222;
constexpr int kLongestText = 48;
constexpr std::int32_t kBaudChangeTimeoutMs = 2;  // what every baud change sets

// A device that also keeps the control string of its open.
class ControlStringDevice final : public SerialDevice {
 public:
  ControlStringDevice(std::unique_ptr<SerialDevice> inner, std::shared_ptr<std::string> seen)
      : inner_(std::move(inner)), seen_(std::move(seen)) {}
  bool Configure(std::string_view s) override {
    *seen_ = std::string(s);
    return inner_->Configure(s);
  }
  LineSettings CurrentSettings() const override { return inner_->CurrentSettings(); }
  bool ApplySettings(const LineSettings& s) override { return inner_->ApplySettings(s); }
  void SetTimeouts(std::uint32_t c) override { inner_->SetTimeouts(c); }
  void SendByte(std::uint8_t v) override { inner_->SendByte(v); }
  int ReadByte() override { return inner_->ReadByte(); }
  void Purge() override { inner_->Purge(); }
  std::uint32_t InputCount() override { return inner_->InputCount(); }
  void SetDtr(bool on) override { inner_->SetDtr(on); }
  void SetRts(bool on) override { inner_->SetRts(on); }
  void SetBreak(bool on) override { inner_->SetBreak(on); }
  bool ReadCts() override { return inner_->ReadCts(); }

 private:
  std::unique_ptr<SerialDevice> inner_;
  std::shared_ptr<std::string> seen_;
};

// Random text of every kind: digits, huge numbers, "COM" and colons and commas inside, control
// characters, Latin-1, any character of the basic plane, pairs for characters beyond it.
QString RandomText(std::mt19937& rng) {
  auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  // The pieces a text is made of; the first two alone make texts of digits and "COM".
  const std::array<std::function<QString()>, 9> pieces = {
      [&] { return QString(QChar(u'0' + pick(10))); },
      [] { return QStringLiteral("COM"); },
      [&] { return QString(QChar(u",:;- "[pick(5)])); },
      [&] { return QString(QChar(static_cast<char16_t>(pick(32)))); },         // control
      [&] { return QString(QChar(static_cast<char16_t>(32 + pick(95)))); },    // ASCII
      [&] { return QString(QChar(static_cast<char16_t>(128 + pick(128)))); },  // Latin-1
      [&] { return QString(QChar(static_cast<char16_t>(256 + pick(0xD800 - 256)))); },
      [] { return QString::fromUcs4(U"\U0001F600"); },  // beyond the basic plane
      [] { return QStringLiteral("9600,E,7,2"); },
  };
  const int kind = pick(8);
  if (kind == 0) return QString();
  if (kind == 1) return QString(1 + pick(120), QLatin1Char('9'));  // far beyond any rate
  QString text;
  const int length = 1 + pick(kLongestText);
  for (int i = 0; i < length; ++i) text += pieces[pick(kind == 2 ? 2 : 9)]();
  return text;
}

// One edit as a person makes it: the whole text selected and replaced by the committed
// string of an input method, or deleted with the Delete key.
void TypeOver(QLineEdit* edit, const QString& text) {
  edit->selectAll();
  if (text.isEmpty()) {
    QTest::keyClick(edit, Qt::Key_Delete);
    return;
  }
  QInputMethodEvent event;
  event.setCommitString(text);
  QApplication::sendEvent(edit, &event);
}

TEST_F(FormFixture, TenThousandRandomBaudEditsReopenWithTheTextAsTyped) {
  auto seen = std::make_shared<std::string>();
  DeviceResolver recording = SetDeviceResolver({});
  SetDeviceResolver([recording, seen](const std::string& name) -> std::unique_ptr<SerialDevice> {
    auto device = recording(name);
    if (!device) return nullptr;
    return std::make_unique<ControlStringDevice>(std::move(device), seen);
  });
  TForm1& f = MakeForm();
  f.show();
  f.TabControl1->setCurrentIndex(2);  // the terminal
  TerminalPanel& t = *f.PanelTerminal;
  QLineEdit* edit = t.BaudSel->lineEdit();
  ASSERT_NE(edit, nullptr);
  edit->setFocus();
  std::mt19937 rng(kSeed);
  int differentFromTyped = 0;
  int reopens = 0;
  for (int i = 0; i < kEdits; ++i) {
    const QString text = RandomText(rng);
    const int opensBefore = board->openCount;
    seen->clear();
    TypeOver(edit, text);
    const QString shown = t.BaudSel->currentText();
    if (shown != text) ++differentFromTyped;
    // Typing the text already there is no edit; any other text reopens once, with the text.
    if (board->openCount == opensBefore) {
      ASSERT_TRUE(seen->empty());
      continue;
    }
    ASSERT_EQ(board->openCount, opensBefore + 1) << "edit " << i;
    ++reopens;
    ASSERT_EQ(*seen, MakeDeviceControl(PortNumber, shown.toStdString())) << "edit " << i;
    ASSERT_NE(PortDevice(), nullptr);
    ASSERT_EQ(PortTimeoutConstant(), kBaudChangeTimeoutMs);
  }
  EXPECT_EQ(differentFromTyped, 0);
  EXPECT_GT(reopens, kEdits * 9 / 10);  // only a text typed over itself is no edit
  EXPECT_TRUE(f.Timer1->isActive());

  // Sane afterwards: a listed rate gives the usual line settings and the ticked lines.
  TypeOver(edit, QStringLiteral("9600"));
  ASSERT_NE(PortDevice(), nullptr);
  EXPECT_EQ(PortDevice()->CurrentSettings(), (LineSettings{9600, 'N', 8, 1}));
  EXPECT_EQ(board->rts, t.RTSsel->isChecked());
  EXPECT_EQ(board->dtr, t.DTRsel->isChecked());
  EXPECT_EQ(board->txdBreak, t.TXDsel->isChecked());
  EXPECT_EQ(PortTimeoutConstant(), kBaudChangeTimeoutMs);
  PortSendByte('U');
  EXPECT_EQ(board->Sent().back(), 'U');
}

}  // namespace
}  // namespace quobin::testing
