// The board window offscreen, on a board without a server: what the board does shows in the
// window, and the window's buttons, link and sliders reach the board.
#include "board/board_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include "board/board_host.h"
#include "board/board_link.h"
#include "serial/clock.h"

namespace quobin::board {
namespace {

class BoardWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseVirtualClock();
    owned = std::make_unique<BoardWindow>(link, "COM3");
    host.onLine = [this](const std::string& line) { link.AddLine(line); };
    host.SetInstructionLines([this](const std::string& line) { link.AddLine(line); });
  }
  // One tick of the serving thread, then one refresh of the window.
  void Step(double ms = 5) {
    AdvanceVirtualClock(ms);
    link.RunPosted(host);
    host.Tick();
    link.Publish(host);
    window().Refresh();
  }

  BoardHost host{""};
  BoardLink link;
  std::unique_ptr<BoardWindow> owned;  // made once the application is there
  BoardWindow& window() { return *owned; }
};

TEST_F(BoardWindowTest, ShowsLinesChipStateLedsAndLog) {
  Step();
  EXPECT_EQ(window().ChipStateLabel()->text(), "keine Spannung");
  EXPECT_EQ(window().LineLabel(1)->text(), "RTS: aus");
  EXPECT_FALSE(window().Led1Shown());

  // Supply on: the interface firmware runs and holds its UART's PB1 high, lighting LED1.
  host.Device().SetRts(true);
  Step();
  EXPECT_EQ(window().LineLabel(1)->text(), "RTS: an");
  EXPECT_EQ(window().ChipStateLabel()->text(), QString::fromUtf8("läuft"));
  EXPECT_EQ(window().ProgramLabel()->text(), "Interface-Firmware");
  EXPECT_TRUE(window().Led1Shown());
  EXPECT_FALSE(window().Led2Shown());
  // The log speaks German, as the rest of the window does.
  EXPECT_TRUE(window().Log()->toPlainText().contains(QString::fromUtf8("ms  Versorgung an")));
  EXPECT_TRUE(window().Log()->toPlainText().contains(QString::fromUtf8("ms  LED1 (grün) an")))
      << window().Log()->toPlainText().toStdString();

  // DTR holds RES low: the chip is in reset, its pins float, the LED goes dark.
  host.Device().SetDtr(true);
  Step();
  EXPECT_EQ(window().LineLabel(0)->text(), "DTR: an");
  EXPECT_EQ(window().ChipStateLabel()->text(), "Reset");
  EXPECT_FALSE(window().Led1Shown());
  EXPECT_EQ(window().PageCell(0)->styleSheet().contains("#fff"), true);  // erased

  // The instructions the tool shifts in are decoded into the log: MOSI is DTR inverted,
  // sampled as the break is set.
  for (std::uint8_t byte : {0xAC, 0x53, 0x00, 0x00}) {
    for (int bit = 7; bit >= 0; --bit) {
      host.Device().SetDtr(((byte >> bit) & 1) == 0);
      host.Device().SetBreak(false);
      host.Device().SetBreak(true);
    }
  }
  host.Device().SetDtr(true);
  Step();
  EXPECT_TRUE(window().Log()->toPlainText().contains("Befehl AC 53 00 00: Programming Enable"))
      << window().Log()->toPlainText().toStdString();
}

// The board's lines in English (as its headless output keeps them) and as the window shows
// them. The instructions keep the data sheet's names.
TEST(BoardWindowLog, ShowsTheBoardsEventsInGerman) {
  const std::pair<const char*, const char*> lines[] = {
      {"    12.345 ms  power off", "    12,345 ms  Versorgung aus"},
      {"     0.500 ms  page 31 written", "     0,500 ms  Seite 31 geschrieben"},
      {"     1.000 ms  LED2 (red) off", "     1,000 ms  LED2 (rot) aus"},
      {"     1.000 ms  firmware command 64 value 100",
       "     1,000 ms  Firmware-Befehl 64, Wert 100"},
      {"     1.000 ms  firmware command 32", "     1,000 ms  Firmware-Befehl 32"},
      {"     2.000 ms  instruction 40 00 03 1F: Load Program Memory Page, high byte of word 3: "
       "0x1F",
       "     2,000 ms  Befehl 40 00 03 1F: Load Program Memory Page, High-Byte von Wort 3: 0x1F"},
      {"     2.500 ms  instruction 28 01 05 00: Read Program Memory, high byte of word 261",
       "     2,500 ms  Befehl 28 01 05 00: Read Program Memory, High-Byte von Wort 261"},
      {"     2.750 ms  instruction C0 00 05 0B: Write EEPROM Memory, address 5: 0x0B",
       "     2,750 ms  Befehl C0 00 05 0B: Write EEPROM Memory, Adresse 5: 0x0B"},
      {"     3.000 ms  violation: RES released while the page write was running (until 7.250 ms)",
       "     3,000 ms  Verstoß: RES freigegeben, während das Schreiben der Seite lief (bis "
       "7,250 ms)"},
      {"     4.000 ms  violation: frame 4C 00 00 00 out of step: Programming Enable not accepted",
       "     4,000 ms  Verstoß: Befehl 4C 00 00 00 außer Tritt: Programming Enable nicht "
       "angenommen"},
      // A line of a kind the window does not know is shown as it came.
      {"     5.000 ms  something new", "     5,000 ms  something new"},
      {"no time at all", "no time at all"},
  };
  for (const auto& [english, german] : lines) {
    EXPECT_EQ(GermanLogLine(english), QString::fromUtf8(german)) << english;
  }
}

TEST_F(BoardWindowTest, ButtonsLinkAndSlidersReachTheBoard) {
  host.Device().SetRts(true);
  Step();
  QTest::mousePress(window().ButtonS1(), Qt::LeftButton);
  Step();
  EXPECT_EQ(host.Firmware().PinLevels() & 0x01, 0);  // S1 pulls PB0 to ground
  QTest::mouseRelease(window().ButtonS1(), Qt::LeftButton);
  Step();
  EXPECT_EQ(host.Firmware().PinLevels() & 0x01, 0x01);  // the pull-up again

  window().Adc(1)->setValue(250);  // ADC3: 2.50 V
  Step();
  EXPECT_EQ(sim::FirmwareModel::Adc10(host.Firmware().PinVolts(3, ClockMs())),
            sim::FirmwareModel::Adc10(2.5));

  window().ResToGround()->click();
  Step();
  EXPECT_TRUE(host.ResHeld());
  EXPECT_EQ(window().ChipStateLabel()->text(), "Reset");
  window().ResToGround()->click();
  Step();
  EXPECT_EQ(window().ChipStateLabel()->text(), QString::fromUtf8("läuft"));
}

}  // namespace
}  // namespace quobin::board

// The window needs a QApplication for the whole run; it always runs offscreen.
int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
