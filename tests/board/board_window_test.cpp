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
#include <array>

#include "board/board_host.h"
#include "board/board_link.h"
#include "board/instruction_decoder.h"
#include "board/log_entry.h"
#include "serial/clock.h"

namespace quobin::board {
namespace {

class BoardWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseVirtualClock();
    owned = std::make_unique<BoardWindow>(link, "COM3");
    host.onEntry = [this](const LogEntry& entry) { link.AddEntry(entry); };
    host.SetInstructionEntries([this](const LogEntry& entry) { link.AddEntry(entry); });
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

// The board's log entries in English (as its headless output prints them) and as the window
// shows them. The instructions keep the data sheet's names.
LogEntry At(double timeMs, LogEntry entry) {
  entry.timeMs = timeMs;
  return entry;
}

LogEntry Event(sim::BoardEventKind kind, int page = -1) {
  sim::BoardEvent e;
  e.kind = kind;
  e.page = page;
  return EventEntry(e);
}

LogEntry Violation(const sim::ViolationDetail& v) {
  sim::BoardEvent e;
  e.kind = sim::BoardEventKind::Violation;
  e.violation = v;
  e.text = sim::ViolationText(v);
  return EventEntry(e);
}

// An instruction as the decoder reads it off the lines, bit by bit.
LogEntry Shifted(std::array<std::uint8_t, 4> frame) {
  InstructionDecoder decoder;
  LogEntry entry;
  entry.kind = LogEntry::Kind::Instruction;
  bool complete = false;
  for (std::uint8_t byte : frame)
    for (int bit = 7; bit >= 0; --bit) complete = decoder.Bit((byte >> bit) & 1, entry.instruction);
  EXPECT_TRUE(complete);
  return entry;
}

LogEntry Noted(LogEntry::Kind kind, int number = 0, int value = 0, bool on = false) {
  LogEntry entry;
  entry.kind = kind;
  entry.number = number;
  entry.value = value;
  entry.on = on;
  return entry;
}

TEST(BoardWindowLog, ShowsTheBoardsEntriesInGermanAndPrintsThemInEnglish) {
  using Kind = LogEntry::Kind;
  sim::ViolationDetail leftBusy;
  leftBusy.kind = sim::ViolationKind::LeftWhileBusy;
  leftBusy.why = sim::LeaveCause::ResReleased;
  leftBusy.task = sim::ChipTask::PageWrite;
  leftBusy.untilMs = 7.25;
  sim::ViolationDetail outOfStep;
  outOfStep.kind = sim::ViolationKind::OutOfStep;
  outOfStep.frame = {0x4C, 0x00, 0x00, 0x00};
  sim::ViolationDetail early;
  early.kind = sim::ViolationKind::EnableTooEarly;
  early.sinceMs = 12.5;
  sim::ViolationDetail midFrame;
  midFrame.kind = sim::ViolationKind::LeftMidFrame;
  midFrame.why = sim::LeaveCause::SupplyOff;
  midFrame.bits = 13;
  const struct {
    LogEntry entry;
    const char* english;
    const char* german;
  } cases[] = {
      {At(12.345, Event(sim::BoardEventKind::PowerOff)), "    12.345 ms  power off",
       "    12,345 ms  Versorgung aus"},
      {At(0.5, Event(sim::BoardEventKind::PageWritten, 31)), "     0.500 ms  page 31 written",
       "     0,500 ms  Seite 31 geschrieben"},
      {At(1, Noted(Kind::Led, 2, 0, false)), "     1.000 ms  LED2 (red) off",
       "     1,000 ms  LED2 (rot) aus"},
      {At(1, Noted(Kind::FirmwareValue, 64, 100)), "     1.000 ms  firmware command 64 value 100",
       "     1,000 ms  Firmware-Befehl 64, Wert 100"},
      {At(1, Noted(Kind::FirmwareCommand, 32)), "     1.000 ms  firmware command 32",
       "     1,000 ms  Firmware-Befehl 32"},
      {At(1, Noted(Kind::Tool, 0, 0, true)), "     1.000 ms  tool connected",
       "     1,000 ms  PC-Programm verbunden"},
      {At(2, Shifted({0x48, 0x00, 0x03, 0x1F})),
       "     2.000 ms  instruction 48 00 03 1F: Load Program Memory Page, high byte of word 3: "
       "0x1F",
       "     2,000 ms  Befehl 48 00 03 1F: Load Program Memory Page, High-Byte von Wort 3: 0x1F"},
      {At(2.5, Shifted({0x28, 0x01, 0x05, 0x00})),
       "     2.500 ms  instruction 28 01 05 00: Read Program Memory, high byte of word 261",
       "     2,500 ms  Befehl 28 01 05 00: Read Program Memory, High-Byte von Wort 261"},
      {At(2.75, Shifted({0xC0, 0x00, 0x05, 0x0B})),
       "     2.750 ms  instruction C0 00 05 0B: Write EEPROM Memory, address 5: 0x0B",
       "     2,750 ms  Befehl C0 00 05 0B: Write EEPROM Memory, Adresse 5: 0x0B"},
      {At(2.9, Shifted({0x4C, 0x01, 0xF0, 0x00})),
       "     2.900 ms  instruction 4C 01 F0 00: Write Program Memory Page 31",
       "     2,900 ms  Befehl 4C 01 F0 00: Write Program Memory Page 31"},
      {At(3, Violation(leftBusy)),
       "     3.000 ms  violation: RES released while the page write was running (until 7.250 ms)",
       "     3,000 ms  Verstoß: RES freigegeben, während das Schreiben der Seite lief (bis "
       "7,250 ms)"},
      {At(4, Violation(outOfStep)),
       "     4.000 ms  violation: frame 4C 00 00 00 out of step: Programming Enable not accepted",
       "     4,000 ms  Verstoß: Befehl 4C 00 00 00 außer Tritt: Programming Enable nicht "
       "angenommen"},
      {At(5, Violation(early)),
       "     5.000 ms  violation: Programming Enable 12.500 ms after RES went low, 20 ms needed; "
       "ignored",
       "     5,000 ms  Verstoß: Programming Enable 12,500 ms nach RES low, 20 ms nötig; "
       "übergangen"},
      {At(6, Violation(midFrame)),
       "     6.000 ms  violation: supply off with 13 bits of a frame shifted in",
       "     6,000 ms  Verstoß: Versorgung aus mit 13 geschobenen Bits eines Befehls"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LogText(c.entry), c.english);
    EXPECT_EQ(GermanLogText(c.entry), QString::fromUtf8(c.german)) << c.english;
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
