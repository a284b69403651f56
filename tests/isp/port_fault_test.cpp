// Runs through ports that cannot program the board (line calls that take a USB request's
// time, a faked break, a CTS that never moves) into the simulated ATtiny13 on the virtual
// clock: the run ends in "   Fehler" before the erase with the port named as the cause, and
// the program the chip held stays; on a port that can, the program lands.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "hex/hex_image.h"
#include "isp/board_sequences.h"
#include "isp/exchange.h"
#include "isp/flash_result.h"
#include "isp/image_pages.h"
#include "isp/instructions.h"
#include "isp/profiles.h"
#include "isp/sessions.h"
#include "serial/clock.h"
#include "serial/port.h"
#include "sim/sim_board.h"
#include "tests/isp/sim_run_fixture.h"
#include "tests/support/module_state.h"
#include "tests/support/slow_port.h"

namespace quobin {
namespace {

using testing::SlowPort;
using testing::SlowPortModel;

class PortFaultTest : public testing::ModuleStateTest {
 protected:
  void SetUp() override {
    ModuleStateTest::SetUp();
    board = std::make_shared<sim::Board>();
    board->onEvent = [this](const sim::BoardEvent& e) {
      erases += e.kind == sim::BoardEventKind::ChipErased;
      entries += e.kind == sim::BoardEventKind::ProgrammingMode;
    };
    SetDeviceResolver([this](const std::string&) -> std::unique_ptr<SerialDevice> {
      return std::make_unique<SlowPort>(std::make_unique<sim::SimBoard>(board), model);
    });
    ASSERT_EQ(PortOpen("COM1:9600,N,8,1"), 1);
    PortSetTimeouts(300);
    PortSetRts(1);
    // A program already in the chip: a refused run must leave it.
    old.assign(sim::Attiny13Chip::kFlashBytes, 0x00);
    board->SetFlash(old.data(), old.size());
    ASSERT_TRUE(LoadHexFile(Fixture("counter.hex")));
  }

  bool FlashIsOld() const { return std::equal(old.begin(), old.end(), board->Flash().begin()); }
  bool FlashIsImage() const {
    for (int a = 0; a < static_cast<int>(sim::Attiny13Chip::kFlashBytes); ++a)
      if (board->Flash()[static_cast<std::size_t>(a)] != ImageByte(FlashImage, a)) return false;
    return true;
  }

  std::shared_ptr<sim::Board> board;
  std::shared_ptr<SlowPortModel> model = std::make_shared<SlowPortModel>();
  std::vector<std::uint8_t> old;
  int erases = 0;
  int entries = 0;
};

enum class Profile { Upload, Fast, ClockFirst };

struct PortCase {
  const char* name;
  double lineCallMs, ctsCallMs;
  bool fakedBreak;
  Profile profile;
  PortFault fault;  // None: the program lands
};

void PrintTo(const PortCase& c, std::ostream* os) {
  *os << c.name;
}

class PortCases : public PortFaultTest, public ::testing::WithParamInterface<PortCase> {};

TEST_P(PortCases, ThePortIsJudgedBeforeTheErase) {
  const PortCase c = GetParam();
  model->lineCallMs = c.lineCallMs;
  model->ctsCallMs = c.ctsCallMs;
  model->fakedBreak = c.fakedBreak;
  RunTexts texts;
  FlashProfile profile =
      c.profile == Profile::Fast ? FastProfile(texts, texts, {}) : UploadProfile(texts, texts, {});
  if (c.profile == Profile::ClockFirst) profile.order = BitOrder::ClockFirst;
  const FlashResult r = ProgramFlash(profile);

  if (c.fault == PortFault::None) {
    EXPECT_TRUE(r) << static_cast<int>(r.failure);
    EXPECT_TRUE(FlashIsImage());
    EXPECT_EQ(texts.status.back(), kStatusOk);
    for (const auto& v : board->Violations()) ADD_FAILURE() << v.timeMs << " ms: " << v.text;
    return;
  }
  EXPECT_EQ(r.failure, FlashFailure::PortUnfit);
  EXPECT_EQ(r.port.fault, c.fault);
  EXPECT_EQ(texts.status.back(), kStatusFailed);
  EXPECT_EQ(erases, 0);
  EXPECT_TRUE(FlashIsOld());
  // Judged at the entry and once more (a slow port is slow at both), and never counted as a
  // recovery.
  EXPECT_TRUE(r.recoveries.empty());
  EXPECT_FALSE(PriorityIsRealtime());
}

// Call times from the estimates for USB adapters: a full-speed request about 1 ms (ft232r,
// cp2102; pl2303 and ch340 answer CTS from their last status report), a high-speed FT232H
// 0.15 to 0.3 ms; a native UART a few microseconds.
INSTANTIATE_TEST_SUITE_P(
    Ports, PortCases,
    ::testing::Values(
        // Each pulse of the reset trains already keeps DTR off 0.2 ms + 1 ms.
        PortCase{"full_speed_upload", 1.0, 1.0, false, Profile::Upload, PortFault::TooSlow},
        PortCase{"status_report_cts_fast", 0.8, 0.0, false, Profile::Fast, PortFault::TooSlow},
        // Pulses pass (0.45 ms); a 1 bit holds 0.45 ms of waits and four calls.
        PortCase{"high_speed_upload", 0.25, 0.25, false, Profile::Upload, PortFault::TooSlow},
        // With the CTS reading out of the stretch, three calls of 0.15 ms leave 0.9 ms.
        PortCase{"high_speed_fast", 0.15, 0.15, false, Profile::Fast, PortFault::None},
        // The upload profile's 1 bit would keep DTR off 1.05 ms: the run takes the slow-port
        // exchange, whose 1 bit (three phases, SCK's two calls and DTR's) stays at 0.9 ms.
        PortCase{"high_speed_slow_upload", 0.15, 0.15, false, Profile::Upload, PortFault::None},
        // The data only around SCK's rise: two phases and two calls of 0.25 ms.
        PortCase{"high_speed_clock_first", 0.25, 0.25, false, Profile::ClockFirst, PortFault::None},
        PortCase{"full_speed_clock_first", 1.0, 1.0, false, Profile::ClockFirst,
                 PortFault::TooSlow},
        PortCase{"native_clock_first", 0.005, 0.005, false, Profile::ClockFirst, PortFault::None},
        PortCase{"faked_break", 0.005, 0.005, true, Profile::Upload, PortFault::FakedBreak},
        PortCase{"native", 0.005, 0.005, false, Profile::Upload, PortFault::None}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PortFaultTest, TheTooSlowCauseCarriesTheMeasuredStretchAndCallTime) {
  model->lineCallMs = 0.25;
  model->ctsCallMs = 0.25;
  RunTexts texts;
  const FlashResult r = ProgramFlash(UploadProfile(texts, texts, {}));
  ASSERT_EQ(r.port.fault, PortFault::TooSlow);
  // The trains' calls predicted the upload profile's 1 bit at 1.45 ms, so the entry went with
  // the slow-port exchange: 0.45 ms of waits and three calls of 0.25 ms (SCK low, SCK high,
  // DTR back on; and the clock readings of the virtual clock).
  EXPECT_TRUE(r.port.slowPort);
  EXPECT_FALSE(r.port.resHeld);
  EXPECT_NEAR(r.port.times.bitDtrOffMs, 1.2, 0.05);
  EXPECT_NEAR(r.port.times.bitCallMs, 0.25, 0.02);
  EXPECT_NEAR(r.port.times.pulseDtrOffMs, 0.45, 0.02);
  EXPECT_NEAR(r.port.times.breakOverrunMs, 0.25, 0.02);
  EXPECT_EQ(r.port.resetHoldMs, kBoardResetHoldMs);
  // Programming Enable ended at its first byte that showed it: the chip never echoed.
  EXPECT_EQ(entries, 0);
}

// A native port whose calls the machine held up through the whole first entry (25 ms a call,
// as a shared machine once did) is not named too slow: the next entry measures it again,
// finds it fast, and the program lands with one recovery at the start.
TEST_F(PortFaultTest, AMachineThatHeldUpOneWholeEntryDoesNotMakeThePortSlow) {
  RunTexts texts;
  const FlashProfile profile = UploadProfile(texts, texts, {});
  // An entry's reset trains take two calls a pulse; the machine lets go just before the
  // first entry's trains end, so that entry judges by slow calls and the next by fast ones.
  const int slowCalls = 2 * (profile.trains.settle + profile.trains.beforeEnable);
  int calls = 0;
  model->lineCallMs = model->ctsCallMs = 25;
  model->beforeCall = [&](SlowPortModel& m) {
    if (++calls > slowCalls) m.lineCallMs = m.ctsCallMs = 0.005;
  };
  const FlashResult r = ProgramFlash(profile);
  EXPECT_TRUE(r) << static_cast<int>(r.failure);
  EXPECT_EQ(r.port.fault, PortFault::None);
  ASSERT_EQ(r.recoveries.size(), 1u);
  EXPECT_EQ(r.recoveries[0].step.kind, RunStep::Kind::AtStart);
  EXPECT_TRUE(FlashIsImage());
  EXPECT_EQ(erases, 1);
  EXPECT_EQ(texts.status.back(), kStatusOk);
}

TEST_F(PortFaultTest, AFakedBreakEndsTheRunAfterTheFirstByte) {
  // Each bit's break-off waits out the faked break, about a quarter of a second: the run stops
  // once a byte's worth shows it, not after four tries of Programming Enable and the signature.
  model->fakedBreak = true;
  RunTexts texts;
  const double start = ClockMs();
  const FlashResult r = ProgramFlash(UploadProfile(texts, texts, {}));
  const double tookMs = ClockMs() - start;
  EXPECT_EQ(r.port.fault, PortFault::FakedBreak);
  EXPECT_NEAR(r.port.times.breakOverrunMs, testing::kFakedBreakCallBackMs - 3 * kIspPhaseMs, 1);
  // The restart with its own break, the reset trains (about 90 ms), a byte of eight bits and
  // the closing train, whose lines-off waits out the last bit's break: nine faked breaks.
  EXPECT_LT(tookMs, kRestartSupplyOffMs + kRestartBreakMs + kRestartSettleMs + 200 +
                        (kIspBitsPerByte + 1) * testing::kFakedBreakCallBackMs);
  EXPECT_EQ(entries, 0);
}

TEST_F(PortFaultTest, ABoardThatHoldsResLongerIsFoundByTheRun) {
  // A board that holds RES 5 ms (a larger C1), and a run told of 1 ms: the port's calls are too
  // slow for that, but the chip answers through the slow-port exchange, so RES is held and the
  // run goes on with the slow-port profile. A DTR off of kHoldProbeMs lets RES go: not at GND,
  // so the exchange keeps DTR off no longer than the entry did.
  board->SetResetHoldMs(5);
  model->lineCallMs = 0.5;
  model->ctsCallMs = 0.5;
  RunTexts texts;
  FlashProfile profile = UploadProfile(texts, texts, {});
  const FlashResult r = ProgramFlash(profile);
  EXPECT_TRUE(r) << static_cast<int>(r.failure);
  EXPECT_TRUE(r.port.slowPort);
  EXPECT_TRUE(r.port.resHeld);
  EXPECT_FALSE(r.port.atGround);
  EXPECT_GE(r.port.heldThroughMs, 1.0);
  EXPECT_LT(r.port.heldThroughMs, 5.0);
  EXPECT_TRUE(FlashIsImage());
  EXPECT_EQ(erases, 1);
  // The probe's signature byte reached a chip that had left programming mode (nothing runs
  // on a chip without Programming Enable); the entry after it is the data sheet's.
  ASSERT_EQ(board->Violations().size(), 1u);
  EXPECT_NE(board->Violations()[0].text.find("out of step"), std::string::npos)
      << board->Violations()[0].text;

  // Told of the board's own hold, the same port programs it with the upload profile.
  board->SetFlash(old.data(), old.size());
  erases = 0;
  profile.resetHoldMs = 5;
  const FlashResult told = ProgramFlash(profile);
  EXPECT_TRUE(told);
  EXPECT_FALSE(told.port.slowPort);
  EXPECT_TRUE(FlashIsImage());
  EXPECT_EQ(erases, 1);
  EXPECT_EQ(board->Violations().size(), 1u);
}

TEST_F(PortFaultTest, ResAtGroundLetsAFullSpeedPortProgramTheBoard) {
  // The bootloader's wire from RES to GND: the full-speed port that is refused without it
  // programs the board with the slow-port profile, found by the run, and every DTR-off
  // stretch the data asks for is allowed.
  board->SetResHeldToGround(true, ClockMs());
  model->lineCallMs = 1.0;
  model->ctsCallMs = 1.0;
  RunTexts texts;
  const FlashResult r = ProgramFlash(UploadProfile(texts, texts, {}));
  EXPECT_TRUE(r) << static_cast<int>(r.failure);
  EXPECT_TRUE(r.port.resHeld);
  EXPECT_TRUE(r.port.atGround);
  EXPECT_TRUE(r.recoveries.empty());
  EXPECT_TRUE(FlashIsImage());
  EXPECT_EQ(erases, 1);
  for (const auto& v : board->Violations()) ADD_FAILURE() << v.timeMs << " ms: " << v.text;
}

TEST_F(PortFaultTest, APortThatTurnsSlowAfterTheEraseIsNotRecoveredIntoAnotherErase) {
  // Fast enough through the entry and the erase instruction; from the erase on, each call
  // takes a full-speed USB request.
  model->lineCallMs = 0.005;
  model->beforeCall = [this](SlowPortModel& m) {
    if (erases > 0) m.lineCallMs = m.ctsCallMs = 1.0;
  };
  RunTexts texts;
  const FlashResult r = ProgramFlash(UploadProfile(texts, texts, {}));
  EXPECT_EQ(r.failure, FlashFailure::PortUnfit);
  EXPECT_TRUE(r.duringRecovery);
  EXPECT_EQ(r.port.fault, PortFault::TooSlow);
  EXPECT_EQ(erases, 1);
  EXPECT_EQ(texts.status.back(), kStatusFailed);
}

TEST_F(PortFaultTest, ACtsThatNeverMovesIsToldApartFromAGarbledEcho) {
  const struct {
    std::optional<bool> stuck;
    bool still, level;
  } cases[] = {{true, true, true}, {false, true, false}};
  for (const auto& c : cases) {
    model->ctsStuck = c.stuck;
    RunTexts texts;
    const FlashResult r = ProgramFlash(UploadProfile(texts, texts, {}));
    EXPECT_EQ(r.failure, FlashFailure::NoEcho);
    EXPECT_EQ(r.port.fault, PortFault::None);
    EXPECT_EQ(r.port.ctsStill, c.still);
    EXPECT_EQ(r.port.ctsLevel, c.level);
  }
  EXPECT_EQ(erases, 0);
  EXPECT_TRUE(FlashIsOld());
}

// The slow-port exchange makes only the line calls that change a line and reads CTS only where
// an answer is used: Read Signature (0x30 0x00 0x00 0x00) is SCK's 64 edges, DTR off and on
// around its two 1 bits in a row, and the eight readings of the answer byte, where the
// upload profile's exchange makes five calls in every bit. A page load reads nothing.
TEST_F(PortFaultTest, TheSlowPortExchangeCallsOnlyForChangesAndAnswers) {
  int calls = 0;
  model->lineCallMs = model->ctsCallMs = 0.5;
  model->beforeCall = [&](SlowPortModel&) { ++calls; };
  board->SetResHeldToGround(true, ClockMs());
  PortSetDtr(1);
  PortSetTxd(1);
  calls = 0;
  SendInstruction(ReadSignatureInstruction(0));
  EXPECT_EQ(calls, kIspFrameBytes * kIspBitsPerByte * 5);

  SlowPortExchange slow;
  slow.dtrOffLimitMs = kHoldProbeMs;
  IspTiming timing;
  timing.slow = &slow;
  calls = 0;
  SendInstruction(ReadSignatureInstruction(0), timing);
  EXPECT_EQ(calls, 64 + 2 + 8);
  // 0x40 0x00 0x03 0xF1: the eight 1 bits stand in three runs (the last two of 0x03 and the
  // first four of 0xF1 are one), DTR off and on for each.
  calls = 0;
  QueueInstruction(LoadPageLowInstruction(3, 0xF1), timing);
  EXPECT_EQ(calls, 64 + 2 * 3);
  // A hold no longer than a bit's stretch: DTR comes back on between 1 bits in a row.
  slow.dtrOffLimitMs = 0;
  calls = 0;
  QueueInstruction(LoadPageLowInstruction(3, 0xF1), timing);
  EXPECT_EQ(calls, 64 + 2 * 8);
}

TEST(JudgePort, TheRuleAndItsPrediction) {
  // The rule at its edges: a stretch as long as the hold fails; too few samples say nothing.
  PortTimes t;
  EXPECT_EQ(JudgePort(t, 1.0), PortFault::None);
  t.bitDtrOffMs = 0.99;
  t.pulseDtrOffMs = 0.3;
  EXPECT_EQ(JudgePort(t, 1.0), PortFault::None);
  t.bitDtrOffMs = 1.0;
  EXPECT_EQ(JudgePort(t, 1.0), PortFault::TooSlow);
  EXPECT_EQ(JudgePort(t, 2.5), PortFault::None);
  t.breakOverrunMs = kBreakOverrunLimitMs + 1;
  EXPECT_EQ(JudgePort(t, 2.5), PortFault::FakedBreak);

  // --check-port's prediction from call times is the stretch a run measures.
  const PortTimes upload =
      PredictPortTimes({0.2, 0.1, 0.3}, kIspPhaseMs, BitWindow::ClockAndCts, 0);
  EXPECT_NEAR(upload.bitDtrOffMs, 0.45 + 0.2 + 2 * 0.1 + 0.3, 1e-9);
  EXPECT_NEAR(upload.bitCallMs, (0.2 + 2 * 0.1 + 0.3) / 4, 1e-9);
  EXPECT_NEAR(upload.pulseDtrOffMs, kPulseHalfMs + 0.2, 1e-9);
  const PortTimes fast = PredictPortTimes({0.2, 0.1, 0.3}, kIspPhaseMs, BitWindow::Clock, 0);
  EXPECT_NEAR(fast.bitDtrOffMs, 0.45 + 0.2 + 2 * 0.1, 1e-9);
}

}  // namespace
}  // namespace quobin
