// The simulated ATtiny13 board driven by line calls at given times, as a host would drive it:
// the data sheet's serial programming rules, the reset circuit, the supply, the data lines.
#include "sim/sim_board.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "serial/clock.h"
#include "serial/port.h"

namespace quobin::sim {
namespace {

constexpr double kPhase = 0.15;

// A host on the board's lines with its own time: the exchange as the tool does it.
struct Host {
  Board board;
  double t = 0;
  double phase = kPhase;  // each of the four phases of a bit
  std::vector<BoardEvent> events;

  Host() {
    board.onEvent = [this](const BoardEvent& e) { events.push_back(e); };
  }
  void Wait(double ms) { t += ms; }
  void Dtr(bool on) { board.SetDtr(on, t); }
  void Rts(bool on) { board.SetRts(on, t); }
  void Break(bool on) { board.SetBreak(on, t); }
  // Supply on with RES held low by DTR, SCK low, and the 20 ms before Programming Enable.
  void PowerUpInReset(double waitMs = 25) {
    Break(false);
    Dtr(true);
    Rts(true);
    Wait(waitMs);
  }
  void Bits(int value, int count) {
    for (int bit = count - 1; bit >= 0; --bit) {
      Dtr(((value >> bit) & 1) == 0);
      Wait(phase);
      Break(false);
      Wait(phase);
      Break(true);
      Wait(phase);
      Dtr(true);
      Wait(phase);
    }
  }
  int Byte(int value) {
    int in = 0;
    for (int bit = 7; bit >= 0; --bit) {
      Dtr(((value >> bit) & 1) == 0);
      Wait(phase);
      in *= 2;
      Break(false);
      Wait(phase);
      if (board.ReadCts(t)) ++in;
      Break(true);
      Wait(phase);
      Dtr(true);
      Wait(phase);
    }
    return in;
  }
  std::array<int, 4> Frame(int a, int b, int c, int d) {
    return {Byte(a), Byte(b), Byte(c), Byte(d)};
  }
  bool Enable() { return Frame(0xAC, 0x53, 0, 0)[2] == 0x53; }
  void Erase() {
    Frame(0xAC, 0x80, 0, 0);
    Wait(kChipEraseMs);
  }
  void Load(int word, int low, int high) {
    Frame(0x40, 0, word, low);
    Frame(0x48, 0, word, high);
  }
  void WritePage(int b2, int b3) {
    Frame(0x4C, b2, b3, 0);
    Wait(kPageWriteMs);
  }
  int Count(BoardEventKind kind) const {
    int n = 0;
    for (const auto& e : events) n += e.kind == kind;
    return n;
  }
  std::string Violations() const {
    std::string s;
    for (const auto& v : board.Violations()) s += v.text + "\n";
    return s;
  }
};

TEST(SimChip, ProgrammingEnableNeedsTwentyMillisecondsOfReset) {
  const struct {
    double resetMs;
    bool accepted;
  } cases[] = {{15, false}, {20.5, true}, {200, true}};
  for (const auto& c : cases) {
    Host h;
    h.PowerUpInReset(c.resetMs);
    EXPECT_EQ(h.Enable(), c.accepted) << c.resetMs;
    EXPECT_EQ(h.board.State(), c.accepted ? ChipState::Programming : ChipState::Reset);
    EXPECT_EQ(h.board.Violations().empty(), c.accepted) << h.Violations();
  }
}

TEST(SimChip, InProgrammingModeEachByteEchoesOneSlotLater) {
  Host h;
  h.PowerUpInReset();
  ASSERT_TRUE(h.Enable());
  EXPECT_EQ(h.Frame(0x30, 0x00, 0x01, 0x00), (std::array<int, 4>{0, 0x30, 0x00, 0x90}));
  EXPECT_EQ(h.board.Violations().size(), 0u) << h.Violations();
}

TEST(SimChip, WithoutSupplyNothingAnswers) {
  Host h;
  h.Dtr(true);
  h.Wait(25);
  EXPECT_EQ(h.Frame(0xAC, 0x53, 0, 0), (std::array<int, 4>{0, 0, 0, 0}));
  EXPECT_EQ(h.board.State(), ChipState::NoPower);
  EXPECT_TRUE(h.events.empty());
}

TEST(SimChip, InstructionWhileEraseOrWriteIsBusyIsRefused) {
  const struct {
    bool afterErase;
    double gapMs;
    bool refused;
  } cases[] = {{true, 0, true}, {true, 9.1, false}, {false, 0, true}, {false, 4.6, false}};
  for (const auto& c : cases) {
    Host h;
    h.PowerUpInReset();
    ASSERT_TRUE(h.Enable());
    if (c.afterErase) {
      h.Frame(0xAC, 0x80, 0, 0);
    } else {
      h.Erase();
      h.Frame(0x4C, 0, 0, 0);
    }
    h.Wait(c.gapMs);
    h.Load(0, 0x12, 0x34);
    h.WritePage(0, 0);
    EXPECT_EQ(h.board.Violations().empty(), !c.refused) << h.Violations();
    if (c.refused) {
      EXPECT_NE(h.Violations().find(c.afterErase ? "chip erase" : "page write"), std::string::npos)
          << h.Violations();
    }
    // A refused load never reached the page buffer.
    EXPECT_EQ(h.board.Flash()[0], c.refused ? 0xFF : 0x12);
  }
}

TEST(SimChip, PageAddressUsesOnlyTheBitsOfAOneKilobytePart) {
  const struct {
    int b2, b3, page;
  } cases[] = {
      {0x00, 0x50, 5}, {0x01, 0x00, 16}, {0x01, 0xF0, 31}, {0x03, 0xF5, 31}, {0x02, 0x1F, 1}};
  for (const auto& c : cases) {
    Host h;
    h.PowerUpInReset();
    ASSERT_TRUE(h.Enable());
    h.Erase();
    h.Load(3, 0xA5, 0x5A);
    h.WritePage(c.b2, c.b3);
    std::array<std::uint8_t, Attiny13Chip::kFlashBytes> expected;
    expected.fill(0xFF);
    expected[static_cast<std::size_t>(c.page * 32 + 6)] = 0xA5;
    expected[static_cast<std::size_t>(c.page * 32 + 7)] = 0x5A;
    EXPECT_EQ(h.board.Flash(), expected) << c.b2 << " " << c.b3;
    ASSERT_EQ(h.Count(BoardEventKind::PageWritten), 1);
    EXPECT_EQ(h.events.back().page, c.page);
    EXPECT_TRUE(h.board.Violations().empty()) << h.Violations();
  }
}

TEST(SimChip, WritingWithoutEraseCanOnlyClearBits) {
  Host h;
  h.PowerUpInReset();
  ASSERT_TRUE(h.Enable());
  h.Erase();
  h.Load(0, 0x0F, 0xFF);
  h.WritePage(0, 0);
  h.Load(0, 0xF3, 0xFF);
  h.WritePage(0, 0);
  EXPECT_EQ(h.board.Flash()[0], 0x03);
  EXPECT_EQ(h.board.Flash()[1], 0xFF);
}

TEST(SimChip, SupplyOffDropsModeAndPageBufferButKeepsFlash) {
  Host h;
  h.PowerUpInReset();
  ASSERT_TRUE(h.Enable());
  h.Erase();
  h.Load(0, 0x11, 0x22);
  h.WritePage(0, 0);
  h.Load(1, 0x33, 0x44);  // loaded, never written
  h.Rts(false);
  h.Wait(5);
  EXPECT_EQ(h.board.State(), ChipState::NoPower);
  h.Rts(true);
  h.Wait(25);
  EXPECT_EQ(h.board.State(), ChipState::Reset);
  h.WritePage(0, 0);  // not in programming mode any more: out of step
  EXPECT_NE(h.Violations().find("out of step"), std::string::npos) << h.Violations();
  ASSERT_TRUE(h.Enable());
  h.WritePage(0, 0);  // the page buffer came back erased
  EXPECT_EQ(h.board.Flash()[0], 0x11);
  EXPECT_EQ(h.board.Flash()[1], 0x22);
  EXPECT_EQ(h.board.Flash()[2], 0xFF);
}

TEST(SimChip, MalformedAndCutFramesAreViolations) {
  Host h;
  h.PowerUpInReset();
  ASSERT_TRUE(h.Enable());
  h.Frame(0x12, 0x34, 0x56, 0x78);
  h.Bits(0xAC8, 12);
  h.Rts(false);
  ASSERT_EQ(h.board.Violations().size(), 2u) << h.Violations();
  EXPECT_NE(h.board.Violations()[0].text.find("12 34 56 78"), std::string::npos);
  EXPECT_NE(h.board.Violations()[1].text.find("supply off with 12 bits"), std::string::npos);
  EXPECT_EQ(h.board.Violations()[1].timeMs, h.t);
}

TEST(SimChip, SupplyOffDuringAPageWriteIsAViolation) {
  Host h;
  h.PowerUpInReset();
  ASSERT_TRUE(h.Enable());
  h.Erase();
  h.Frame(0x4C, 0, 0, 0);
  h.Wait(2);
  h.Rts(false);
  EXPECT_NE(h.Violations().find("supply off while the page write was running"), std::string::npos)
      << h.Violations();
}

TEST(SimChip, SckPhasesNoLongerThanTwoCyclesOfTheFuseClockAreViolations) {
  // The low fuse picks the clock: 0x6A the factory's 9.6 MHz / 8, 0x7A 9.6 MHz, 0x6B the
  // 128 kHz oscillator / 8, 0x7B 128 kHz, 0x68 an external clock (not checked). The exchange
  // holds SCK low for one phase, so a short phase shows as SCK low.
  const struct {
    std::uint8_t lowFuse;
    double phaseMs;
    bool violation;
  } cases[] = {{0x6A, 0.0020, false}, {0x6A, 0.0015, true},  {0x7A, 0.0003, false},
               {0x6B, 0.1300, false}, {0x6B, 0.1200, true},  {0x7B, 0.0160, false},
               {0x7B, 0.0150, true},  {0x68, 0.0001, false}, {0x6A, kPhase, false}};
  for (const auto& c : cases) {
    Host h;
    h.board.SetLowFuse(c.lowFuse);
    h.PowerUpInReset();
    h.phase = c.phaseMs;
    h.Frame(0xAC, 0x53, 0, 0);
    h.Frame(0x30, 0, 0, 0);
    const std::string v = h.Violations();
    // One report per frame, however many of its phases were short.
    EXPECT_EQ(h.board.Violations().size(), c.violation ? 2u : 0u)
        << std::hex << int(c.lowFuse) << " " << c.phaseMs << "\n"
        << v;
    if (c.violation) {
      EXPECT_NE(v.find("SCK low for"), std::string::npos) << v;
    }
  }
}

TEST(SimChip, ReadyBusyAnswersBusyForTheDataSheetTimes) {
  // Poll RDY/BSY answers in its fourth byte, bit 0 = busy. At a phase of 2 us the answer
  // leaves 96 phases (0.192 ms) after the instruction before it took effect, plus the wait.
  constexpr double kPollPhaseMs = 0.002;
  const struct {
    int instruction[4];
    double waitMs;
    bool busy;
  } cases[] = {
      {{0xAC, 0x80, 0, 0}, 8.5, true},    {{0xAC, 0x80, 0, 0}, 9.0, false},     // tWD_ERASE 9 ms
      {{0x4C, 0, 0, 0}, 4.0, true},       {{0x4C, 0, 0, 0}, 4.5, false},        // tWD_FLASH 4.5 ms
      {{0xC0, 0, 0x05, 0x42}, 3.5, true}, {{0xC0, 0, 0x05, 0x42}, 4.0, false},  // tWD_EEPROM 4 ms
  };
  for (const auto& c : cases) {
    Host h;
    h.PowerUpInReset();
    h.phase = kPollPhaseMs;
    ASSERT_TRUE(h.Enable());
    h.Frame(c.instruction[0], c.instruction[1], c.instruction[2], c.instruction[3]);
    h.Wait(c.waitMs);
    const std::array<int, 4> poll = h.Frame(0xF0, 0, 0, 0);
    EXPECT_EQ(poll[3] & 1, c.busy ? 1 : 0) << std::hex << c.instruction[0] << " " << c.waitMs;
    EXPECT_TRUE(h.board.Violations().empty()) << h.Violations();
  }
}

TEST(SimChip, EepromKeepsItsBytesThroughResetAndSupplyAndChipEraseClearsItUnlessEesave) {
  // EESAVE is bit 6 of the low fuse; programmed (0) keeps the EEPROM through Chip Erase.
  const struct {
    std::uint8_t lowFuse;
    bool kept;
  } cases[] = {{0x6A, false}, {0x2A, true}};
  for (const auto& c : cases) {
    Host h;
    h.board.SetLowFuse(c.lowFuse);
    h.PowerUpInReset();
    ASSERT_TRUE(h.Enable());
    h.Frame(0xC0, 0, 0x00, 0x11);
    h.Wait(kEepromWriteMs);
    h.Frame(0xC0, 0, 0x7F, 0x22);  // a 64-byte part reads address bits 5..0 only: 0x3F
    h.Wait(kEepromWriteMs);
    EXPECT_EQ(h.Frame(0xA0, 0, 0x3F, 0)[3], 0x22);
    h.Rts(false);
    h.Wait(5);
    h.PowerUpInReset();
    ASSERT_TRUE(h.Enable());
    EXPECT_EQ(h.Frame(0xA0, 0, 0x00, 0)[3], 0x11);
    EXPECT_EQ(h.board.Eeprom()[0x3F], 0x22);
    h.Erase();
    std::array<std::uint8_t, Attiny13Chip::kEepromBytes> expected;
    expected.fill(0xFF);
    if (c.kept) expected[0x00] = 0x11, expected[0x3F] = 0x22;
    EXPECT_EQ(h.board.Eeprom(), expected) << std::hex << int(c.lowFuse);
    EXPECT_TRUE(h.board.Violations().empty()) << h.Violations();
  }
}

TEST(SimChip, AWriteOrEraseCutShortByReleasingResIsAViolation) {
  const struct {
    int instruction[4];
    const char* what;
  } cases[] = {{{0xAC, 0x80, 0, 0}, "chip erase"},
               {{0x4C, 0, 0, 0}, "page write"},
               {{0xC0, 0, 0x01, 0x5A}, "EEPROM write"}};
  for (const auto& c : cases) {
    Host h;
    h.PowerUpInReset();
    ASSERT_TRUE(h.Enable());
    h.Frame(c.instruction[0], c.instruction[1], c.instruction[2], c.instruction[3]);
    h.Dtr(false);  // RES rises a millisecond later, with the write or erase still running
    h.Wait(2);
    h.board.Advance(h.t);
    EXPECT_NE(h.Violations().find(std::string("RES released while the ") + c.what + " was running"),
              std::string::npos)
        << h.Violations();
  }
}

TEST(SimResetCircuit, ReleasesWhenDtrStaysOffForAMillisecond) {
  for (bool held : {false, true}) {
    Host h;
    h.board.SetResHeldToGround(held, 0);
    h.Rts(true);
    h.Dtr(true);
    h.Wait(1);
    h.Dtr(false);
    const double off = h.t;
    h.board.Advance(off + 0.9);
    EXPECT_EQ(h.board.State(), ChipState::Reset);
    h.board.Advance(off + 5);
    EXPECT_EQ(h.board.State(), held ? ChipState::Reset : ChipState::Running);
    if (!held) {
      ASSERT_EQ(h.events.back().kind, BoardEventKind::Running);
      EXPECT_DOUBLE_EQ(h.events.back().timeMs, off + ResetCircuit::kReleaseAfterDtrOffMs);
    }
  }
}

TEST(SimResetCircuit, TheBoardsOwnDelayIsLeftOutOfADtrOffStretch) {
  struct Excuse {
    double atMs;  // after DTR went off
    double ms;
  };
  const struct {
    const char* name;
    std::vector<Excuse> excuses;
    double releaseMs;  // when RES rises, after DTR went off
  } cases[] = {
      {"none", {}, 1.0},
      {"a late answer while RES is held", {{0.3, 2.0}}, 3.0},
      {"two late answers add up", {{0.3, 0.5}, {0.4, 0.5}}, 2.0},
      {"nothing to excuse once RES has risen", {{1.5, 2.0}}, 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Host h;
    h.Rts(true);
    h.Dtr(true);
    h.Wait(1);
    h.Dtr(false);
    const double off = h.t;
    for (const Excuse& e : c.excuses) h.board.ExcuseOwnDelay(e.ms, off + e.atMs);
    h.board.Advance(off + 10);
    ASSERT_FALSE(h.events.empty());
    EXPECT_EQ(h.events.back().kind, BoardEventKind::Running);
    EXPECT_DOUBLE_EQ(h.events.back().timeMs, off + c.releaseMs);
  }
}

TEST(SimResetCircuit, BitsOfTheExchangeNeverReleaseReset) {
  Host h;
  h.PowerUpInReset();
  for (int i = 0; i < 8; ++i) h.Byte(0xFF);  // DTR off 0.45 ms in every bit
  EXPECT_EQ(h.Count(BoardEventKind::Running), 0);
}

// A program that answers every byte with the byte plus one and drives PB1 as told.
struct EchoProgram : BoardProgram {
  int starts = 0, stops = 0;
  std::uint8_t levels = 0, directions = 0;
  void Start(double) override { ++starts; }
  void Stop(double) override { ++stops; }
  void Receive(std::uint8_t byte, double timeMs, std::vector<TimedByte>& replies) override {
    replies.push_back({timeMs, static_cast<std::uint8_t>(byte + 1)});
  }
  std::uint8_t OutputLevels() const override { return levels; }
  std::uint8_t OutputDirections() const override { return directions; }
};

TEST(SimDataLines, RunningProgramGetsBytesAndRepliesAtTheByteTime) {
  Host h;
  auto program = std::make_shared<EchoProgram>();
  h.board.program = program;
  h.Rts(true);  // DTR off: the chip runs
  ASSERT_EQ(h.board.State(), ChipState::Running);
  EXPECT_EQ(program->starts, 1);
  const double byteMs = 10.0 / 9600 * 1000;  // 9600 baud, 10 bits per character
  h.board.SendByte(1, 0);
  h.board.SendByte(2, 0);
  EXPECT_EQ(h.board.InputCount(2 * byteMs - 0.01), 0u);  // sent, then answered
  EXPECT_EQ(h.board.InputCount(2 * byteMs + 0.01), 1u);
  EXPECT_EQ(h.board.InputCount(3 * byteMs + 0.01), 2u);
  EXPECT_EQ(h.board.TakeByte(3.5), 2);
  EXPECT_EQ(h.board.TakeByte(3.5), 3);
  EXPECT_EQ(h.board.TakeByte(3.5), -1);

  h.Break(true);  // no character leaves while the break holds TXD
  h.board.SendByte(7, 4);
  h.Break(false);
  h.Dtr(true);  // in reset nothing runs to answer
  h.board.SendByte(8, 5);
  EXPECT_EQ(h.board.InputCount(10), 0u);
  EXPECT_EQ(program->stops, 1);
}

TEST(SimDataLines, CtsFollowsPb1OfTheRunningProgram) {
  Host h;
  auto program = std::make_shared<EchoProgram>();
  h.board.program = program;
  h.Rts(true);
  EXPECT_FALSE(h.board.ReadCts(1));
  program->directions = 0x02;
  program->levels = 0x02;
  EXPECT_TRUE(h.board.ReadCts(2));
  program->levels = 0;
  EXPECT_FALSE(h.board.ReadCts(3));
}

TEST(SimBoardDevice, BehindThePortItWaitsOnTheClockLikeAPort) {
  UseVirtualClock();
  auto board = InstallSimBoard();
  auto program = std::make_shared<EchoProgram>();
  board->program = program;
  ASSERT_EQ(PortOpen("COM3:9600,N,8,1"), 1);
  PortSetTimeouts(5);
  PortSetRts(1);
  EXPECT_EQ(board->State(), ChipState::Running);
  PortSendByte(41);
  EXPECT_EQ(PortReadByte(), 42);
  const double before = ClockMs();
  EXPECT_EQ(PortReadByte(), -1);
  EXPECT_GE(ClockMs() - before, 6.0);
  PortSendByte(1);
  WaitMs(3);
  PortPurge();
  EXPECT_EQ(PortInputCount(), 0u);
  PortClose();
  EXPECT_EQ(board->State(), ChipState::NoPower);  // closing the port drops RTS
  SetDeviceResolver({});
}

// The board takes the settings a PC's port offers, as the socket's board does: no rate a UART
// does not have.
TEST(SimBoardDevice, TakesOnlyTheSettingsAPcPortOffers) {
  UseVirtualClock();
  auto board = InstallSimBoard();
  EXPECT_EQ(PortOpen("COM3:12345,N,8,1"), 0);
  ASSERT_EQ(PortOpen("COM3:19200,N,8,1"), 1);
  EXPECT_EQ(board->settings.baud, 19200);
  PortClose();
  SetDeviceResolver({});
}

}  // namespace
TEST(SimChip, LockModesIgnoreWritesAndHideReadsUntilChipErase) {
  // Each write is waited out (tWD_FUSE 4.5 ms, tWD_FLASH, tWD_EEPROM) before the next frame.
  const struct {
    int lock;       // Write Lock bits' fourth byte
    bool written;   // a page, an EEPROM byte and a fuse take their writes
    bool readable;  // flash and EEPROM answer with their bytes
  } cases[] = {{0xFF, true, true}, {0xFE, false, true}, {0xFC, false, false}};
  for (const auto& c : cases) {
    Host h;
    h.PowerUpInReset();
    ASSERT_TRUE(h.Enable());
    h.Frame(0xAC, 0xE0, 0x00, c.lock);
    h.Wait(kFuseWriteMs);
    EXPECT_EQ(h.Frame(0x58, 0x00, 0x00, 0x00)[3], c.lock) << std::hex << c.lock;
    h.Load(0, 0x12, 0x34);
    h.WritePage(0, 0);
    h.Wait(kPageWriteMs);
    h.Frame(0xC0, 0, 0x01, 0x56);
    h.Wait(kEepromWriteMs);
    h.Frame(0xAC, 0xA0, 0x00, 0x7A);
    h.Wait(kFuseWriteMs);
    EXPECT_EQ(h.board.Flash()[0], c.written ? 0x12 : 0xFF) << std::hex << c.lock;
    EXPECT_EQ(h.board.Eeprom()[1], c.written ? 0x56 : 0xFF) << std::hex << c.lock;
    EXPECT_EQ(h.board.LowFuse(), c.written ? 0x7A : 0x6A) << std::hex << c.lock;
    h.board.SetFlash(std::array<std::uint8_t, 1>{0x12}.data(), 1);
    EXPECT_EQ(h.Frame(0x20, 0, 0, 0)[3], c.readable ? 0x12 : 0xFF) << std::hex << c.lock;
    // A lock bit is programmed further but never brought back, except by Chip Erase.
    h.Frame(0xAC, 0xE0, 0x00, 0xFF);
    h.Wait(kFuseWriteMs);
    EXPECT_EQ(h.board.LockBits(), c.lock);
    h.Erase();
    EXPECT_EQ(h.board.LockBits(), 0xFF);
    EXPECT_TRUE(h.board.Violations().empty()) << h.Violations();
  }
}

TEST(SimChip, ClockFusesCountFromTheNextEntryAndAResetPinTakenKeepsItOut) {
  Host h;
  h.PowerUpInReset();
  ASSERT_TRUE(h.Enable());
  h.Frame(0xAC, 0xA0, 0x00, 0x6B);  // the 128 kHz oscillator divided by 8: 16 kHz
  h.Wait(kFuseWriteMs);
  h.phase = 0.100;  // too short for 16 kHz (125 us), fine for the latched 1.2 MHz
  EXPECT_EQ(h.Frame(0x50, 0, 0, 0)[3], 0x6B);
  EXPECT_TRUE(h.board.Violations().empty()) << h.Violations();
  h.phase = kPhase;
  h.Frame(0xAC, 0xA8, 0x00, 0xFE);  // RSTDISBL, around the tool's guard
  h.Wait(kFuseWriteMs);
  h.Rts(false);
  h.Wait(5);
  h.PowerUpInReset();
  EXPECT_FALSE(h.Enable()) << "RES no longer resets the chip";
  EXPECT_EQ(h.board.HighFuse(), 0xFE);
}

}  // namespace quobin::sim
