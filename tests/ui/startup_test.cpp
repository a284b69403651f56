// Start-up, the "COM" menu, closing and the about box: the settings file "Delmic.ini", the
// port opened at 9600 baud with RTS on and a 300 ms time-out, the ticked COM item.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <filesystem>

#include "serial/platform.h"
#include "tests/ui/form_fixture.h"
#include "ui/german_texts.h"
#include "ui/settings_file.h"

namespace quobin::testing {
namespace {

constexpr int kNoItem = 0;

// The number n of the one ticked item "COMn:", 0 for none, -1 when more than one is ticked.
int TickedItem(const TForm1& f) {
  int ticked = kNoItem;
  const auto items = f.ComItems();
  for (int n = 1; n <= 9; ++n) {
    if (!items[n - 1]->isChecked()) continue;
    if (ticked != kNoItem) return -1;
    ticked = n;
  }
  return ticked;
}

// The port as the COM commands and the start-up leave it: 9600 baud, RTS on, 300 ms.
void ExpectOpenAt9600(const RecordingBoard& board, const std::string& name) {
  ASSERT_NE(PortDevice(), nullptr);
  EXPECT_EQ(board.lastOpenedName, name);
  EXPECT_EQ(board.settings, (LineSettings{9600, 'N', 8, 1}));
  EXPECT_TRUE(board.rts);
  EXPECT_FALSE(board.dtr);
  EXPECT_FALSE(board.txdBreak);
  EXPECT_EQ(PortTimeoutConstant(), 300);
}

struct StartCase {
  const char* what;
  std::optional<std::string> file;  // nullopt: no settings file
  int portNumber;
  const char* opened;  // the name opened, "" for none
};

void PrintTo(const StartCase& c, std::ostream* os) {
  *os << c.what;
}

class StartupTable : public FormFixture, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartupTable, SettingsFileChoosesThePort) {
  const StartCase& c = GetParam();
  if (c.file) WriteSettings(*c.file);
  TForm1& f = MakeForm();
  EXPECT_EQ(PortNumber, c.portNumber);
  if (*c.opened == '\0') {
    EXPECT_EQ(board->openCount, 0);
    EXPECT_EQ(PortDevice(), nullptr);
    EXPECT_EQ(TickedItem(f), kNoItem);
  } else {
    EXPECT_EQ(board->openCount, 1);
    ExpectOpenAt9600(*board, c.opened);
    // Ports above COM9 have their tick in "Weitere …".
    EXPECT_EQ(TickedItem(f), c.portNumber <= 9 ? c.portNumber : kNoItem);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartupTable,
    ::testing::Values(StartCase{"none", std::nullopt, 3, "COM3"},
                      StartCase{"com5", "COM5\r\n", 5, "COM5"},
                      StartCase{"com12", "COM12\r\n", 12, "COM12"},
                      StartCase{"com256", "COM256\r\n", 256, "COM256"},
                      StartCase{"com257", "COM257\r\n", 0, ""},
                      StartCase{"lower", "com7\r\n", 7, "COM7"},
                      StartCase{"xyz", "XYZ7\r\n", 7, "COM7"}, StartCase{"short", "COM\r\n", 0, ""},
                      StartCase{"letter", "COMx\r\n", 0, ""}, StartCase{"empty", "", 0, ""},
                      StartCase{"zero", "COM0\r\n", 0, ""}, StartCase{"noEol", "COM4", 4, "COM4"},
                      StartCase{"firstLineOnly", "COM2\r\nCOM6\r\n", 2, "COM2"},
                      StartCase{"lfDoesNotEnd", "COM\n5\r\n", 0, ""},
                      StartCase{"ctrlZEnds",
                                "CO\x1a"
                                "M5\r\n",
                                0, ""}),
    [](const auto& info) { return std::string(info.param.what); });

// A settings word that names no port opens nothing, as a port that is not there; the upload's
// message names the word. The file then says COM0, as after a choice that failed.
TEST_F(FormFixture, SettingsWordThatNamesNoPortIsNamedAndOpensNothing) {
  for (const char* word : {"COM257", "COMx"}) {
    SCOPED_TRACE(word);
    WriteSettings(std::string(word) + "\r\n");
    board->openCount = 0;
    TForm1& f = MakeForm();
    EXPECT_EQ(PortNumber, 0);
    EXPECT_EQ(board->openCount, 0);
    EXPECT_EQ(PortDevice(), nullptr);
    EXPECT_EQ(TickedItem(f), kNoItem);
    EXPECT_EQ(PortNotOpenText(LastPortOpenFailure()),
              QStringLiteral("%1 ist nicht geöffnet: kein Port dieses Namens (COM1 bis COM256).")
                  .arg(QString::fromLatin1(word)));
    f.close();
    EXPECT_EQ(ReadSettings(), "COM0\r\n");
    form.reset();
  }
}

TEST_F(FormFixture, PortThatDoesNotOpenAtStartKeepsItsNumberForTheNextRun) {
  WriteSettings("COM6\r\n");
  board->exists = [](const std::string&) { return false; };
  TForm1& f = MakeForm();
  EXPECT_EQ(PortNumber, 6);
  EXPECT_EQ(PortDevice(), nullptr);
  EXPECT_EQ(TickedItem(f), kNoItem);
  f.close();
  EXPECT_EQ(ReadSettings(), "COM6\r\n");
}

TEST_F(FormFixture, ComCommandReopensOnTheChosenPort) {
  TForm1& f = MakeForm();
  board->ClearLog();
  // Through the menu, as the user does: the pointer where the menu opens, then a click on
  // "COM5:". A menu ignores a press that comes within a few pixels of where the pointer was when
  // it opened; while no pointer position is known yet, Qt 6.8 reads its distance from that
  // unknown place as none at all (the sum overflows), and the click would only close the menu.
  f.show();
  QTest::mouseMove(&f, QPoint(0, 0));
  f.COM1->popup(f.mapToGlobal(QPoint(0, 0)));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(f.COM1));
  QTest::mouseClick(f.COM1, Qt::LeftButton, {}, f.COM1->actionGeometry(f.com5Item).center());
  EXPECT_EQ(PortNumber, 5);
  ExpectOpenAt9600(*board, "COM5");
  EXPECT_EQ(TickedItem(f), 5);
  // The old port is closed before the new one opens; then the time-out and RTS follow.
  EXPECT_EQ(board->Trace({LineOp::Open, LineOp::Close, LineOp::Timeouts, LineOp::Rts}),
            "close:0 open:2 timeouts:10 timeouts:300 rts:1");
}

TEST_F(FormFixture, ComCommandOnAMissingDeviceLeavesNoPortAndWritesZero) {
  board->exists = [](const std::string& name) { return name != "COM4"; };
  TForm1& f = MakeForm();
  ASSERT_EQ(TickedItem(f), 3);
  f.COM41Click();
  EXPECT_EQ(PortNumber, 0);
  EXPECT_EQ(PortDevice(), nullptr);  // the port that was open stays closed
  EXPECT_EQ(TickedItem(f), kNoItem);
  f.close();
  EXPECT_EQ(ReadSettings(), "COM0\r\n");

  // The next start opens no port.
  form.reset();
  PortClose();
  board->openCount = 0;
  TForm1& next = MakeForm();
  EXPECT_EQ(PortNumber, 0);
  EXPECT_EQ(board->openCount, 0);
  EXPECT_EQ(TickedItem(next), kNoItem);
}

TEST_F(FormFixture, ChoosingTheTickedItemReturnsThePortTo9600And300Ms) {
  TForm1& f = MakeForm();
  // As the terminal's baud change leaves it: another rate and a short time-out.
  ASSERT_EQ(PortOpen("COM3:19200,N,8,1"), 1);
  PortSetTimeouts(2);
  ASSERT_EQ(board->settings.baud, 19200);
  f.com3Item->trigger();
  EXPECT_EQ(PortNumber, 3);
  ExpectOpenAt9600(*board, "COM3");
  EXPECT_EQ(TickedItem(f), 3);
}

TEST_F(FormFixture, EveryComCommandActsOnItsOwnPort) {
  TForm1& f = MakeForm();
  const auto items = f.ComItems();
  for (int n = 1; n <= 9; ++n) {
    items[n - 1]->trigger();
    EXPECT_EQ(PortNumber, n);
    EXPECT_EQ(board->lastOpenedName, "COM" + std::to_string(n));
    EXPECT_EQ(TickedItem(f), n);
    EXPECT_EQ(items[n - 1]->text(), QStringLiteral("COM%1:").arg(n));
  }
}

// Closing by the window's close box and by "Datei" > "Beenden" leave the same file.
class CloseWays : public FormFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(CloseWays, CloseWritesThePortLine) {
  TForm1& f = MakeForm();
  f.show();
  if (GetParam()) {
    f.quitItem->trigger();
  } else {
    f.close();
  }
  EXPECT_FALSE(f.isVisible());
  EXPECT_EQ(ReadSettings(), "COM3\r\n");
  // Nothing but the settings file is left in the working directory.
  int entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(DirPath())) ++entries;
  EXPECT_EQ(entries, 1);
}

INSTANTIATE_TEST_SUITE_P(Ways, CloseWays, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Beenden" : "CloseBox"; });

TEST_F(FormFixture, CloseRewritesTheWholeFile) {
  WriteSettings("com7 and more\r\nsecond line\r\n");
  TForm1& f = MakeForm();
  f.FormClose();
  EXPECT_EQ(ReadSettings(), "COM7\r\n");
}

TEST_F(FormFixture, SettingsFileThatCannotBeWrittenIsSkippedQuietly) {
  std::filesystem::create_directory(kSettingsPath);  // a folder where the file would go
  TForm1& f = MakeForm();
  EXPECT_EQ(PortNumber, 3);  // a settings "file" that cannot be read: COM3
  f.close();
  EXPECT_TRUE(std::filesystem::is_directory(kSettingsPath));
  int entries = 0;  // and no temporary file is left behind
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(DirPath())) ++entries;
  EXPECT_EQ(entries, 1);
}

// The tip of each COM item says, in German, what the name reaches on this Linux machine (a
// link in the working folder, else the serial device the name stands for) and whether that is
// there: a machine port with a UART in sysfs is, a link that leads nowhere and a port sysfs
// does not show are not.
TEST_F(FormFixture, ComItemsNameTheDeviceTheyReach) {
  namespace fs = std::filesystem;
  std::filesystem::create_symlink("somewhere/ttyUSB0", "COM2");
  const fs::path ttyS0 = fs::path("sysfs") / "class" / "tty" / "ttyS0";
  fs::create_directories(ttyS0);
  fs::create_directories("sysfs/bus/platform/drivers/serial8250");
  fs::create_directories("sysfs/devices/platform/serial8250");
  fs::create_directory_symlink("../../../bus/platform/drivers/serial8250",
                               "sysfs/devices/platform/serial8250/driver");
  fs::create_directory_symlink("../../../devices/platform/serial8250", ttyS0 / "device");
  std::ofstream(ttyS0 / "type") << "4\n";  // a 16550A
  TForm1& f = MakeForm();
  EXPECT_EQ(f.com2Item->statusTip(),
            QStringLiteral("somewhere/ttyUSB0 (Verknüpfung ./COM2) – nicht vorhanden"));
  EXPECT_EQ(f.com2Item->toolTip(), f.com2Item->statusTip());
  EXPECT_EQ(f.com9Item->statusTip(), QStringLiteral("/dev/ttyS8 – nicht vorhanden"));
  EXPECT_EQ(f.com1Item->statusTip(), QStringLiteral("/dev/ttyS0 – ttyS0, Treiber serial8250"));
  // A link made while the program runs shows when the menu opens next.
  std::filesystem::create_symlink("elsewhere/ttyACM0", "COM9");
  emit f.COM1->aboutToShow();
  EXPECT_EQ(f.com9Item->statusTip(),
            QStringLiteral("elsewhere/ttyACM0 (Verknüpfung ./COM9) – nicht vorhanden"));
}

// "über..." shows a modal box with an OK button and one line naming the program, its
// publisher, a year and its author; nothing else happens.
TEST_F(FormFixture, AboutBoxNamesProgramPublisherYearAndAuthorAndTouchesNothing) {
  TForm1& f = MakeForm();
  board->ClearLog();
  QString shown;
  QStringList buttons;
  bool modal = false;
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    modal = box->isModal();
    shown = box->text();
    for (QAbstractButton* button : box->buttons()) {
      buttons << (box->standardButton(button) == QMessageBox::Ok ? QStringLiteral("Ok")
                                                                 : button->text());
    }
    box->accept();
  });
  f.aboutItem->trigger();
  EXPECT_TRUE(modal);
  EXPECT_EQ(buttons, QStringList{QStringLiteral("Ok")});
  EXPECT_TRUE(shown.contains(QStringLiteral("Quobin Vantrel over RS232")));
  EXPECT_TRUE(shown.contains(QStringLiteral("Quobin Vantrel project")));
  EXPECT_TRUE(shown.contains(QStringLiteral("Quobin Vantrel developers")));
  EXPECT_TRUE(shown.contains(QStringLiteral("2026")));
  EXPECT_FALSE(shown.contains(QLatin1Char('\n')));
  EXPECT_TRUE(board->events.empty());
  EXPECT_EQ(ReadSettings(), "<none>");
}

}  // namespace
}  // namespace quobin::testing
