// The interface, calibration, power and line-test panels on the recording device: the command
// bytes in their order, the waits after them, and what the replies show.
#include <QApplication>
#include <QCheckBox>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "chip/board_firmware.h"
#include "tests/ui/form_fixture.h"
#include "ui/panel_fuses.h"
#include "ui/panel_interface.h"
#include "ui/panel_ports.h"
#include "ui/panel_program.h"
#include "ui/panel_terminal.h"

namespace quobin::testing {
namespace {

// A comma locale for the voltage texts, the previous default restored afterwards.
class GermanLocale {
 public:
  GermanLocale() : old_(QLocale()) { QLocale::setDefault(QLocale(QLocale::German)); }
  ~GermanLocale() { QLocale::setDefault(old_); }

 private:
  QLocale old_;
};

struct TimedSend {
  double timeMs;
  int value;
};

// The window on the recording device with its poll stopped, so that no tick runs between the
// steps of a test; the log starts empty.
class BoardPanelsTest : public FormFixture {
 protected:
  void SetUp() override {
    FormFixture::SetUp();
    FreshForm();
  }

  void FreshForm() {
    form.reset();
    ResetInterfaceState();
    TForm1& f = MakeForm();
    f.Timer2->stop();
    f.show();
    board->onSend = nullptr;
    board->ClearLog();
  }

  InterfacePanel& Interface() { return *form->PanelInterface; }

  // A user's click on a control of a panel that no tab shows: the panel is made visible first.
  void Click(QWidget* control) {
    control->parentWidget()->show();
    QTest::mouseClick(control, Qt::LeftButton);
  }

  std::vector<TimedSend> Sends() const {
    std::vector<TimedSend> sends;
    for (const LineEvent& e : board->events) {
      if (e.op == LineOp::Send) sends.push_back({e.timeMs, static_cast<int>(e.value)});
    }
    return sends;
  }
  std::vector<int> SentValues() const {
    std::vector<int> values;
    for (const TimedSend& s : Sends()) values.push_back(s.value);
    return values;
  }

  // Every byte sent since the log was cleared is followed by `waitsMs[i]` before the next
  // byte (or, for the last one, before `endMs`), within the clock's resolution.
  void ExpectWaits(const std::vector<double>& waitsMs, double endMs) {
    const auto sends = Sends();
    ASSERT_EQ(sends.size(), waitsMs.size());
    for (std::size_t i = 0; i < sends.size(); ++i) {
      const double next = i + 1 < sends.size() ? sends[i + 1].timeMs : endMs;
      EXPECT_GE(next - sends[i].timeMs, waitsMs[i]) << "after byte " << i;
      if (i + 1 < sends.size()) {
        EXPECT_LT(next - sends[i].timeMs, waitsMs[i] + 0.05) << "after byte " << i;
      }
    }
  }

  // Replies that the recording board gives to the poll's commands.
  void ReplyTo(std::map<int, std::vector<std::uint8_t>> replies) {
    board->onSend = [this, replies](std::uint8_t byte) {
      auto it = replies.find(byte);
      if (it != replies.end()) board->Receive(it->second);
    };
  }
};

// --- Direction and output boxes ----------------------------------------------------------

struct MaskCase {
  const char* name;
  std::vector<const char*> tickedBefore;  // boxes ticked first, their bytes not checked
  const char* clicked;
  std::vector<int> sent;
  int directionMask, outputMask;
};

const MaskCase kMaskCases[] = {
    {"Ddrb3WithPortb0", {"CheckBox4"}, "CheckBox2", {17, 8, 16, 1}, 8, 1},
    {"Portb4Alone", {}, "CheckBox6", {16, 16, 17, 0}, 0, 16},
    {"UntickDdrb0", {"CheckBox1"}, "CheckBox1", {17, 0, 16, 0}, 0, 0},
    {"AllDirectionsThenPortb0",
     {"CheckBox1", "CheckBox2", "CheckBox3"},
     "CheckBox4",
     {16, 1, 17, 25},
     25,
     1},
};

TEST_F(BoardPanelsTest, MaskBoxesSendBothMasksWithFiveMsAfterEachByte) {
  for (const MaskCase& c : kMaskCases) {
    SCOPED_TRACE(c.name);
    FreshForm();
    for (const char* name : c.tickedBefore) Click(Interface().findChild<QCheckBox*>(name));
    board->ClearLog();
    Click(Interface().findChild<QCheckBox*>(c.clicked));
    const double end = ClockMs();
    EXPECT_EQ(SentValues(), c.sent);
    ExpectWaits({5, 5, 5, 5}, end);
    EXPECT_EQ(DirectionMask, c.directionMask);
    EXPECT_EQ(OutputMask, c.outputMask);
  }
}

TEST_F(BoardPanelsTest, EachGroupSendsTheOtherMaskAsLastComputed) {
  Click(Interface().portb3Box);  // OutputMask 8
  // Ticked with its signals held, the box changes without its handler: OutputMask stays 8.
  Interface().portb0Box->blockSignals(true);
  Interface().portb0Box->setChecked(true);
  Interface().portb0Box->blockSignals(false);
  board->ClearLog();
  Click(Interface().ddrb4Box);
  EXPECT_EQ(SentValues(), (std::vector<int>{17, 16, 16, 8}));
}

// --- PWM ------------------------------------------------------------------------------------

TEST_F(BoardPanelsTest, ScrollBarSendsEachNewPositionAndShowsIt) {
  Interface().show();
  Interface().ScrollBar1->setValue(100);
  const double end = ClockMs();
  EXPECT_EQ(SentValues(), (std::vector<int>{64, 100}));
  ExpectWaits({5, 5}, end);
  EXPECT_EQ(Interface().Label13->text().toStdString(), "100");

  board->ClearLog();
  Interface().ScrollBar1->setValue(100);  // no change, no bytes
  QTest::keyClick(Interface().ScrollBar1, Qt::Key_Right);
  EXPECT_EQ(SentValues(), (std::vector<int>{64, 101}));
  EXPECT_EQ(Interface().Label13->text().toStdString(), "101");
}

// The bar moves by one for a click in its trough and for each key, as for its arrows, and takes
// the keyboard focus from a click or from Tab; each move sends the new position.
TEST_F(BoardPanelsTest, ScrollBarStepsByOneFromTroughAndKeysAndTakesTheFocus) {
  QScrollBar* bar = Interface().ScrollBar1;
  Interface().show();
  QApplication::setActiveWindow(form.get());
  bar->setValue(128);  // the thumb in the middle
  board->ClearLog();
  QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() * 3 / 4, bar->height() / 2));
  EXPECT_EQ(bar->value(), 129);  // right of the thumb: one up
  EXPECT_EQ(QApplication::focusWidget(), bar);
  QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() / 4, bar->height() / 2));
  EXPECT_EQ(bar->value(), 128);  // left of it: one down
  EXPECT_EQ(SentValues(), (std::vector<int>{64, 129, 64, 128}));

  // Keys typed into the window reach the focused bar.
  const struct {
    Qt::Key key;
    int value;
  } keys[] = {{Qt::Key_PageDown, 129}, {Qt::Key_PageDown, 130}, {Qt::Key_PageUp, 129},
              {Qt::Key_Right, 130},    {Qt::Key_Down, 131},     {Qt::Key_Left, 130},
              {Qt::Key_Up, 129},       {Qt::Key_End, 255},      {Qt::Key_Home, 0}};
  for (const auto& k : keys) {
    QTest::keyClick(QApplication::focusWidget(), k.key);
    EXPECT_EQ(bar->value(), k.value) << QKeySequence(k.key).toString().toStdString();
  }
  EXPECT_EQ(Interface().Label13->text().toStdString(), "0");

  Interface().pwmInitButton->setFocus();
  QTest::keyClick(Interface().pwmInitButton, Qt::Key_Backtab);  // the bar is before the button
  EXPECT_EQ(QApplication::focusWidget(), bar);
}

TEST_F(BoardPanelsTest, PwmInitialisationTicksDdrb0OnlyWhenItWasUnticked) {
  Interface().ScrollBar1->setValue(100);
  Click(Interface().portb4Box);  // OutputMask 16
  board->ClearLog();
  Click(Interface().pwmInitButton);
  double end = ClockMs();
  EXPECT_EQ(SentValues(), (std::vector<int>{18, 17, 1, 16, 16, 64, 100}));
  ExpectWaits({10, 5, 5, 5, 5, 5, 5}, end);
  EXPECT_TRUE(Interface().ddrb0Box->isChecked());
  EXPECT_EQ(DirectionMask, 1);

  board->ClearLog();
  Click(Interface().pwmInitButton);
  end = ClockMs();
  EXPECT_EQ(SentValues(), (std::vector<int>{18, 64, 100}));
  ExpectWaits({10, 5, 5}, end);
}

// --- Selection 6 ----------------------------------------------------------------------------

TEST_F(BoardPanelsTest, InterfaceSelectionUnticksTheBoxesThroughTheirHandlers) {
  Click(Interface().ddrb0Box);
  Click(Interface().portb3Box);
  board->ClearLog();
  form->TabControl1Change(6);
  EXPECT_EQ(board->Trace({LineOp::Purge, LineOp::Send}),
            "purge:0 send:17 send:0 send:16 send:8 send:16 send:0 send:17 send:0");
  EXPECT_TRUE(form->Timer2->isActive());
  form->Timer2->stop();

  board->ClearLog();
  form->TabControl1Change(6);  // nothing ticked: nothing sent
  EXPECT_EQ(board->Trace({LineOp::Send}), "");
}

// --- The poll -------------------------------------------------------------------------------

struct PollCase {
  const char* name;
  std::map<int, std::vector<std::uint8_t>> replies;
  bool pin0, pin3, pin4;
  const char* adc2;  // adc2Value, command 56
  const char* adc3;  // adc3Value, command 57
};

const PollCase kPollCases[] = {
    {"FullScale", {{32, {25}}, {56, {3, 255}}, {57, {0, 3}}}, true, true, true, " 5 V", " 0,01 V"},
    {"SixteenBitsUnchecked",
     {{32, {6}}, {56, {255, 255}}, {57, {4, 0}}},
     false,
     false,
     false,
     " 320,3 V",
     " 5 V"},
    {"Mixed", {{32, {9}}, {56, {2, 0}}, {57, {3, 254}}}, true, true, false, " 2,5 V", " 4,99 V"},
    {"ReplyStopsAfterHighByte",
     {{32, {16}}, {56, {2}}, {57, {}}},
     false,
     false,
     true,
     " 2,5 V",
     " 0 V"},
    {"NoBoard", {}, false, false, false, " 0 V", " 0 V"},
};

TEST_F(BoardPanelsTest, PollShowsPinLevelsAndVoltages) {
  GermanLocale comma;
  for (const PollCase& c : kPollCases) {
    SCOPED_TRACE(c.name);
    InterfacePanel& p = Interface();
    // The previous tick's state, so that every box and field must be written.
    for (QCheckBox* box : {p.pinb0Box, p.pinb3Box, p.pinb4Box}) box->setChecked(!c.pin0);
    p.adc2Value->setText(QStringLiteral("?"));
    p.adc3Value->setText(QStringLiteral("?"));
    board->ClearLog();
    ReplyTo(c.replies);
    p.Timer2Timer();
    EXPECT_EQ(p.pinb0Box->isChecked(), c.pin0);
    EXPECT_EQ(p.pinb3Box->isChecked(), c.pin3);
    EXPECT_EQ(p.pinb4Box->isChecked(), c.pin4);
    EXPECT_EQ(p.adc2Value->text().toStdString(), c.adc2);
    EXPECT_EQ(p.adc3Value->text().toStdString(), c.adc3);
    EXPECT_EQ(board->Trace({LineOp::Send, LineOp::Purge}), "send:32 send:56 send:57");
  }
}

TEST_F(BoardPanelsTest, PollWaitsTwoMsAfterEachReplyAndAtMostOneTimeOutWithNoBoard) {
  ReplyTo({{32, {1}}, {56, {0, 1}}, {57, {0, 2}}});
  Interface().Timer2Timer();
  // The reads, in order: pin byte, ADC2 high and low, ADC3 high and low.
  std::vector<double> reads;
  for (const LineEvent& e : board->events) {
    if (e.op == LineOp::Read) reads.push_back(e.timeMs);
  }
  const auto sends = Sends();
  ASSERT_EQ(reads.size(), 5u);
  ASSERT_EQ(sends.size(), 3u);
  EXPECT_GE(sends[1].timeMs - reads[0], 2);
  EXPECT_LT(sends[1].timeMs - reads[0], 2.05);
  EXPECT_GE(sends[2].timeMs - reads[2], 2);
  EXPECT_LT(sends[2].timeMs - reads[2], 2.05);

  // A port with no board behind it (or a board that stops answering): the first reply that
  // does not come costs one read time-out, the rest of the tick takes what is there and
  // waits for nothing more, so a tick stays well inside the timer's second.
  GermanLocale comma;
  const double readTimeOut = PortTimeoutConstant() + 1;  // 301 ms after start-up
  const struct {
    const char* name;
    std::map<int, std::vector<std::uint8_t>> replies;
    bool pin0;
    const char* adc2;
  } silent[] = {{"NoBoard", {}, false, " 0 V"},
                {"PinsOnly", {{32, {1}}}, true, " 0 V"},
                {"StopsAfterAHighByte", {{32, {1}}, {56, {2}}}, true, " 2,5 V"}};
  for (const auto& c : silent) {
    SCOPED_TRACE(c.name);
    board->ClearLog();
    ReplyTo(c.replies);
    const double start = ClockMs();
    Interface().Timer2Timer();
    EXPECT_GE(ClockMs() - start, readTimeOut + 4);
    EXPECT_LT(ClockMs() - start, readTimeOut + 4.5);
    EXPECT_EQ(board->Trace({LineOp::Send}), "send:32 send:56 send:57");
    EXPECT_EQ(Interface().pinb0Box->isChecked(), c.pin0);
    EXPECT_EQ(Interface().adc2Value->text().toStdString(), c.adc2);
    EXPECT_EQ(Interface().adc3Value->text().toStdString(), " 0 V");
  }
}

TEST(BoardPanelsVoltageText, CutAfterTheSecondDecimalWithTheLocaleSeparator) {
  {
    GermanLocale comma;
    const std::pair<int, const char*> cases[] = {
        {0, " 0 V"},    {3, " 0,01 V"}, {512, " 2,5 V"},    {1022, " 4,99 V"},
        {1023, " 5 V"}, {1024, " 5 V"}, {65535, " 320,3 V"}};
    for (const auto& [n, text] : cases) {
      EXPECT_EQ(InterfacePanel::VoltageText(n).toStdString(), text) << n;
    }
  }
  const QLocale old;
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  EXPECT_EQ(InterfacePanel::VoltageText(512).toStdString(), " 2.5 V");
  QLocale::setDefault(old);
}

TEST_F(BoardPanelsTest, Timer2PollsFromStartUpUntilTheFirstTabChange) {
  form.reset();
  TForm1& f = MakeForm();
  EXPECT_TRUE(f.Timer2->isActive());
  EXPECT_EQ(f.Timer2->interval(), 1000);
  ReplyTo({{32, {25}}, {56, {3, 255}}, {57, {3, 255}}});
  board->ClearLog();
  // One period of the running timer, on the real event loop.
  QTest::qWait(1100);
  f.Timer2->stop();
  EXPECT_EQ(board->Trace({LineOp::Send}).substr(0, 23), "send:32 send:56 send:57");
  EXPECT_TRUE(f.PanelInterface->pinb0Box->isChecked());

  f.Timer2->start();
  f.TabControl1->setCurrentIndex(2);  // the user picks "Terminal"
  EXPECT_FALSE(f.Timer2->isActive());
}

// --- Calibration, power, line test ------------------------------------------------------------

TEST_F(BoardPanelsTest, CalibrationLineSequenceAndWaits) {
  ProgramPanel& p = *form->PanelProgram;
  Click(p.ButtonKal);
  const double end = ClockMs();
  std::string zeros;
  for (int i = 0; i < kCalibrationMeasureBytes; ++i) zeros += " send:0";
  EXPECT_EQ(board->Trace({LineOp::Rts, LineOp::Dtr, LineOp::Send}),
            "rts:1 dtr:1 send:255" + zeros + " rts:0 dtr:0 rts:1 dtr:1 dtr:0");
  EXPECT_EQ(p.Edit5->text().toStdString(), "   ok");
  EXPECT_TRUE(board->rts);
  EXPECT_FALSE(board->dtr);

  // The times of the line changes and bytes, in the order of the trace above.
  std::vector<double> t;
  for (const LineEvent& e : board->events) {
    if (e.op == LineOp::Rts || e.op == LineOp::Dtr || e.op == LineOp::Send) t.push_back(e.timeMs);
  }
  ASSERT_EQ(t.size(), 2u + 21u + 5u);
  EXPECT_GE(t[2] - t[1], 100);    // powered 100 ms before the 255
  EXPECT_LT(t[3] - t[2], 0.05);   // the first 0 follows the 255 at once
  for (int i = 3; i < 23; ++i) {  // each 0 byte is followed by 20 ms
    EXPECT_GE(t[i + 1] - t[i], 20) << i;
    EXPECT_LT(t[i + 1] - t[i], 20.05) << i;
  }
  EXPECT_GE(t[25] - t[24], 100);  // off for 100 ms
  EXPECT_LT(t[25] - t[24], 100.05);
  EXPECT_GE(t[27] - t[26], 100);  // on again for 100 ms, then DTR falls
  EXPECT_LT(t[27] - t[26], 100.05);
  EXPECT_GE(end - t[0], 700);
}

TEST_F(BoardPanelsTest, PowerButtonsDriveRtsThenDtr) {
  const std::pair<const char*, const char*> cases[] = {
      {"Button1", "rts:0 dtr:0"}, {"Button2", "rts:1 dtr:0"}, {"Button6", "rts:1 dtr:1"}};
  for (const auto& [name, trace] : cases) {
    SCOPED_TRACE(name);
    form->PanelFuses->Button6Click();  // DTR on before each, so Button2 must turn it off
    board->ClearLog();
    Click(form->PanelFuses->findChild<QPushButton*>(name));
    EXPECT_EQ(board->Trace({LineOp::Rts, LineOp::Dtr, LineOp::Send}), trace);
  }
  // The line boxes are not told.
  EXPECT_FALSE(form->PanelPorts->CheckBoxDTR->isChecked());
  EXPECT_FALSE(form->PanelTerminal->DTRsel->isChecked());
}

TEST_F(BoardPanelsTest, LineTestBoxesDriveTxdAndDtrOnEachChange) {
  PortsPanel& p = *form->PanelPorts;
  Click(p.CheckBoxTXD);
  Click(p.CheckBoxTXD);
  Click(p.CheckBoxDTR);
  p.CheckBoxDTR->setChecked(true);  // the same state: no change, nothing driven
  Click(p.CheckBoxDTR);
  EXPECT_EQ(board->Trace({LineOp::Txd, LineOp::Dtr, LineOp::Rts}), "txd:1 txd:0 dtr:1 dtr:0");
}

TEST_F(BoardPanelsTest, LineTestPanelDrawsTheChipOutlineAndItsLeads) {
  PortsPanel& p = *form->PanelPorts;
  p.show();
  const QImage image = p.grab().toImage();
  constexpr QRgb kBlack = 0x000000, kWhite = 0xFFFFFF;
  auto at = [&](int x, int y) { return image.pixel(x, y) & 0xFFFFFF; };
  // Shape1, the chip's body: 152, 40, 49 x 81, black outline round a white fill.
  for (int x = 152; x < 201; ++x) {
    EXPECT_EQ(at(x, 40), kBlack) << x;
    EXPECT_EQ(at(x, 120), kBlack) << x;
  }
  for (int y = 40; y < 121; ++y) {
    EXPECT_EQ(at(152, y), kBlack) << y;
    EXPECT_EQ(at(200, y), kBlack) << y;
  }
  EXPECT_EQ(at(176, 80), kWhite);
  // The three leads, one pixel high.
  for (int x = 120; x < 145; ++x) {
    EXPECT_EQ(at(x, 56), kBlack) << x;
    EXPECT_EQ(at(x, 104), kBlack) << x;
  }
  for (int x = 208; x < 233; ++x) EXPECT_EQ(at(x, 80), kBlack) << x;
}

}  // namespace
}  // namespace quobin::testing
