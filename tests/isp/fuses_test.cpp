// Fuses and lock bits: the judge of a request against the chip's bytes, and the write step
// against the simulated ATtiny13 on the virtual clock (written, refused, read back, the clock
// latched on entry, the lock modes, EESAVE through an upload's erase).
#include "isp/fuses.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "hex/hex_image.h"
#include "isp/chip_access.h"
#include "isp/exchange.h"
#include "isp/flash_result.h"
#include "isp/instructions.h"
#include "isp/profiles.h"
#include "isp/sessions.h"
#include "serial/port.h"
#include "sim/sim_board.h"
#include "tests/isp/sim_run_fixture.h"
#include "tests/support/module_state.h"

namespace quobin {
namespace {

TEST(FuseJudge, RefusesWhatLocksTheBoardOutWhateverElseIsAsked) {
  const FuseBytes factory;  // 0x6A, 0x1F, 0x03
  const FuseBytes mode2{0x6A, 0x1F, 0x02};
  const struct {
    FuseBytes old;
    FuseRequest request;
    FuseRefusal refusal;
    bool writeLow, writeHigh, writeLock, slowClock;
  } cases[] = {
      // CKDIV8 unprogrammed: 9.6 MHz.
      {factory, {0x7A, {}, {}}, FuseRefusal::None, true, false, false, false},
      // A Makefile's 0xFF high fuse is the factory's 0x1F: nothing to write.
      {factory, {0x6A, 0xFF, {}}, FuseRefusal::None, false, false, false, false},
      // BODLEVEL 2.7 V and EESAVE together.
      {factory, {0x2A, 0xFB, {}}, FuseRefusal::None, true, true, false, false},
      // The 128 kHz oscillator, with CKDIV8 (16 kHz) and without.
      {factory, {0x6B, {}, {}}, FuseRefusal::None, true, false, false, true},
      {factory, {0x7B, {}, {}}, FuseRefusal::None, true, false, false, true},
      {factory, {0x6A, 0xFE, {}}, FuseRefusal::ResetDisabled, false, true, false, false},
      // RSTDISBL refused even beside a harmless low fuse and a lock byte.
      {factory, {0x7A, 0x1E, 0xFC}, FuseRefusal::ResetDisabled, true, true, true, false},
      {factory, {{}, 0xF7, {}}, FuseRefusal::DebugWire, false, true, false, false},
      {factory, {0x68, {}, {}}, FuseRefusal::ExternalClock, true, false, false, false},
      {factory, {0xEA, {}, {}}, FuseRefusal::SpienChange, true, false, false, false},
      // Lock bits: mode 2 and 3 taken, LB2 alone is no mode, and only Chip Erase unlocks.
      {factory, {{}, {}, 0xFE}, FuseRefusal::None, false, false, true, false},
      {factory, {0x7A, {}, 0xFC}, FuseRefusal::None, true, false, true, false},
      {factory, {{}, {}, 0xFD}, FuseRefusal::LockReserved, false, false, true, false},
      {mode2, {{}, {}, 0xFF}, FuseRefusal::LockUnprogram, false, false, true, false},
      {mode2, {{}, {}, 0xFC}, FuseRefusal::None, false, false, true, false},
      {mode2, {0x7A, {}, {}}, FuseRefusal::FusesLocked, true, false, false, false},
  };
  for (const auto& c : cases) {
    const FusePlan p = JudgeFuses(c.old, c.request);
    const std::string which = "low " + std::to_string(c.request.lowFuse.value_or(0)) + " high " +
                              std::to_string(c.request.highFuse.value_or(0)) + " lock " +
                              std::to_string(c.request.lockBits.value_or(0));
    EXPECT_EQ(p.refusal, c.refusal) << which;
    EXPECT_EQ(p.writeLow, c.writeLow) << which;
    EXPECT_EQ(p.writeHigh, c.writeHigh) << which;
    EXPECT_EQ(p.writeLock, c.writeLock) << which;
    EXPECT_EQ(p.slowClock, c.slowClock) << which;
  }
  EXPECT_TRUE(JudgeFuses(factory, {0x7A, {}, {}}).ClockChanges());
  EXPECT_FALSE(JudgeFuses(factory, {0x2A, {}, {}}).ClockChanges());  // EESAVE alone
}

TEST(FuseJudge, BytesAreTypedInHexOrDecimal) {
  const struct {
    const char* text;
    int value;  // -1: refused
  } cases[] = {{"0x7A", 0x7A}, {"0X7a", 0x7A}, {"122", 122},  {"0", 0},   {"255", 255},
               {"0xFF", 255},  {"256", -1},    {"0x100", -1}, {"7A", -1}, {"0x", -1},
               {"", -1},       {"-1", -1},     {" 1", -1},    {"1 ", -1}, {"0x7A:", -1}};
  for (const auto& c : cases) {
    std::uint8_t value = 0;
    const bool parsed = ParseFuseByte(c.text, value);
    EXPECT_EQ(parsed, c.value >= 0) << c.text;
    if (parsed) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

// A chip behind the step's ChipSession that answers from a script: the faults a real part
// shows rarely (readings that differ, a write that does not take, a write that stays busy).
struct ScriptedChip : ChipSession {
  std::vector<std::uint8_t> lowReads;  // the low fuse of each reading, then the held byte
  bool takesWrites = true;
  bool staysBusy = false;
  FuseBytes held;
  int lowReadCount = 0;
  int writes = 0;
  bool Reenter(int&) override { return true; }
  bool StillListening(bool) override { return true; }
  bool WriteEeprom(const EepromImage&) override { return false; }  // no fuse step writes it
  std::uint8_t Exchange(const IspInstruction& in) override {
    switch (in[0]) {
      case kIspReadLowFuse: {
        const std::size_t i = static_cast<std::size_t>(lowReadCount++);
        return i < lowReads.size() ? lowReads[i] : held.lowFuse;
      }
      case kIspReadLockOrFuseHigh:
        return in[1] == kIspFuseHighSecond ? held.highFuse : held.lockBits;
      case kIspPollReady:
        return staysBusy ? kIspBusyBit : 0;
      case kIspEnableOrErase:
        ++writes;
        if (takesWrites && in[1] == kIspWriteLowFuseSecond) held.lowFuse = in[3];
        return 0;
      default:
        return 0;
    }
  }
};

class FuseStep : public testing::ModuleStateTest {};

TEST_F(FuseStep, ReadingsThatDifferAWriteThatDoesNotTakeAndOneThatStaysBusy) {
  const struct {
    std::vector<std::uint8_t> lowReads;
    bool takesWrites, staysBusy, pollReady;
    FuseOutcome outcome;
    int writes;
  } cases[] = {
      {{0x6A, 0x6A, 0x62}, true, false, false, FuseOutcome::ReadsDisagree, 0},
      {{}, false, false, false, FuseOutcome::Mismatch, 1},
      {{}, true, true, true, FuseOutcome::BusyTooLong, 1},
      {{}, true, false, true, FuseOutcome::Written, 1},
  };
  for (const auto& c : cases) {
    ScriptedChip chip;
    chip.lowReads = c.lowReads;
    chip.takesWrites = c.takesWrites;
    chip.staysBusy = c.staysBusy;
    FuseWriteStep step({0x7A, {}, {}}, FuseStage::Both, c.pollReady, nullptr);
    EXPECT_EQ(step.Run(chip), c.outcome == FuseOutcome::Written);
    EXPECT_EQ(step.outcome, c.outcome);
    EXPECT_EQ(chip.writes, c.writes);
    if (c.outcome == FuseOutcome::BusyTooLong) {
      EXPECT_GT(step.busyMs, kWriteBusyLimitMs);
    }
    if (c.outcome == FuseOutcome::Mismatch) {
      EXPECT_EQ(step.readBack.lowFuse, 0x6A);
    }
  }
}

class FuseWriteTest : public testing::ModuleStateTest {
 protected:
  void SetUp() override {
    ModuleStateTest::SetUp();
    board = sim::InstallSimBoard();
    board->onEvent = [this](const sim::BoardEvent& e) {
      erases += e.kind == sim::BoardEventKind::ChipErased;
      entries += e.kind == sim::BoardEventKind::ProgrammingMode;
    };
    ASSERT_EQ(PortOpen("COM1:9600,N,8,1"), 1);
    PortSetTimeouts(300);
    PortSetRts(1);
  }
  void ExpectNoViolation() const {
    for (const auto& v : board->Violations()) ADD_FAILURE() << v.timeMs << " ms: " << v.text;
  }
  struct Plans : FusePlanSink {
    std::vector<FusePlan> plans;
    void Planned(const FusePlan& p) override { plans.push_back(p); }
  };
  // The step in a session of its own, as quobin-flash runs it.
  FlashResult Write(FlashProfile profile, FuseWriteStep& step) {
    profile.program = false;
    profile.step = &step;
    return ProgramFlash(profile, {}, 0);
  }
  std::shared_ptr<sim::Board> board;
  int erases = 0;
  int entries = 0;
  RunTexts texts;
};

TEST_F(FuseWriteTest, WritesReadsBackAndEntersAgainAfterAClockChange) {
  const struct {
    FuseRequest request;
    bool fast;
    std::uint8_t low, high, lock;
    bool reentered;
  } cases[] = {
      {{0x7A, {}, {}}, false, 0x7A, 0xFF, 0xFF, true},
      {{0x7A, {}, {}}, true, 0x7A, 0xFF, 0xFF, true},
      // EESAVE and BODLEVEL: no clock change, no second entry.
      {{0x2A, 0xFB, {}}, true, 0x2A, 0xFB, 0xFF, false},
      // The fuses before the lock bits, which would refuse them after.
      {{0x7A, {}, 0xFE}, false, 0x7A, 0xFF, 0xFE, true},
  };
  for (const auto& c : cases) {
    board->SetLowFuse(kFactoryLowFuse);
    board->SetHighFuse(kFactoryHighFuse);
    board->SetLockBits(kFactoryLockBits);
    entries = 0;
    const FlashProfile profile =
        c.fast ? FastProfile(texts, texts, {}) : UploadProfile(texts, texts, {});
    Plans plans;
    FuseWriteStep step(c.request, FuseStage::Both, profile.pollReady, &plans);
    const FlashResult result = Write(profile, step);
    EXPECT_TRUE(result) << int(c.low) << " fast " << c.fast;
    EXPECT_EQ(step.outcome, FuseOutcome::Written);
    EXPECT_EQ(board->LowFuse(), c.low);
    EXPECT_EQ(board->HighFuse(), c.high);
    EXPECT_EQ(board->LockBits(), c.lock);
    EXPECT_EQ(step.readBack, MaskedFuses(c.low, c.high, c.lock));
    EXPECT_EQ(step.reentered, c.reentered);
    EXPECT_EQ(entries, c.reentered ? 2 : 1);
    ASSERT_EQ(plans.plans.size(), 1u) << "told once, before the writes";
    EXPECT_EQ(plans.plans[0].old, MaskedFuses(0x6A, 0xFF, 0xFF));
    EXPECT_EQ(erases, 0);
    ExpectNoViolation();
  }
}

TEST_F(FuseWriteTest, ARefusedRequestWritesNothing) {
  const auto before = ReadBinary(Fixture("counter.bin"));
  board->SetFlash(before.data(), before.size());
  for (const FuseRequest& request :
       {FuseRequest{0x7A, 0xFE, {}}, FuseRequest{0x68, {}, {}}, FuseRequest{{}, 0xF7, 0xFC}}) {
    Plans plans;
    FuseWriteStep step(request, FuseStage::Both, false, &plans);
    const FlashResult result = Write(UploadProfile(texts, texts, {}), step);
    EXPECT_FALSE(result);
    EXPECT_TRUE(result.stepFailed);
    EXPECT_EQ(step.outcome, FuseOutcome::Refused);
    ASSERT_EQ(plans.plans.size(), 1u);
    EXPECT_FALSE(plans.plans[0].Allowed());
    EXPECT_EQ(board->LowFuse(), kFactoryLowFuse);
    EXPECT_EQ(board->HighFuse(), kFactoryHighFuse);
    EXPECT_EQ(board->LockBits(), kFactoryLockBits);
    EXPECT_EQ(texts.status.back(), "   Fehler");
  }
  EXPECT_EQ(erases, 0);
  EXPECT_EQ(std::vector<std::uint8_t>(board->Flash().begin(),
                                      board->Flash().begin() + static_cast<long>(before.size())),
            before);
  ExpectNoViolation();
}

TEST_F(FuseWriteTest, AChipWhoseResetPinWasTakenNoLongerEntersProgrammingMode) {
  // Fuses set around the guard, as a high-voltage programmer or another tool would.
  for (std::uint8_t high : {0xFE, 0xF7}) {
    board->SetHighFuse(high);
    ASSERT_TRUE(LoadHexFile(Fixture("blink.hex")));
    const FlashResult result = ProgramFlash(UploadProfile(texts, texts, {}));
    EXPECT_EQ(result.failure, FlashFailure::NoEcho) << int(high);
    EXPECT_EQ(erases, 0);
  }
}

TEST_F(FuseWriteTest, TheSlowClockIsReachedAtTheWindowsPhaseAndFastGivesWayToIt) {
  // 0x6B: 128 kHz / 8 = 16 kHz, two cycles 125 us. Written at the fast profile's 20 us phases
  // (the chip runs at 1.2 MHz until it enters programming mode again), then the entry again
  // finds 20 us too short and goes on at 150 us.
  FlashProfile fast = FastProfile(texts, texts, {});
  fast.phaseFitsClock = true;
  FuseWriteStep step({0x6B, {}, {}}, FuseStage::Both, true, nullptr);
  const FlashResult written = Write(fast, step);
  EXPECT_TRUE(written);
  EXPECT_TRUE(step.reentered);
  EXPECT_DOUBLE_EQ(written.phaseMs, kIspPhaseMs);
  EXPECT_EQ(board->LowFuse(), 0x6B);
  ASSERT_TRUE(LoadHexFile(Fixture("blink.hex")));
  const FlashResult upload = ProgramFlash(fast);
  EXPECT_TRUE(upload);
  EXPECT_DOUBLE_EQ(upload.phaseMs, kIspPhaseMs);
  ExpectNoViolation();
  // A phase a person asked for is kept, and refused.
  fast.phaseFitsClock = false;
  EXPECT_EQ(ProgramFlash(fast).failure, FlashFailure::PhaseTooShort);
}

TEST_F(FuseWriteTest, LockModesBlockWritesAndReadsUntilAnUploadErasesThem) {
  const auto program = ReadBinary(Fixture("counter.bin"));
  board->SetFlash(program.data(), program.size());
  // Mode 2: fuse writes are refused (the chip would ignore them), reads still work.
  board->SetLockBits(0xFE);
  FuseWriteStep fuses({0x7A, {}, {}}, FuseStage::Both, false, nullptr);
  EXPECT_FALSE(Write(UploadProfile(texts, texts, {}), fuses));
  EXPECT_EQ(fuses.plan.refusal, FuseRefusal::FusesLocked);
  EXPECT_EQ(board->LowFuse(), kFactoryLowFuse);
  {
    ReadFlashStep read(nullptr);
    FlashProfile profile = UploadProfile(texts, texts, {});
    profile.program = false;
    profile.step = &read;
    EXPECT_TRUE(ProgramFlash(profile));
    EXPECT_EQ(std::vector<std::uint8_t>(read.flash.begin(),
                                        read.flash.begin() + static_cast<long>(program.size())),
              program);
  }
  // Mode 3: a read or a verify is refused with the cause, nothing compared.
  board->SetLockBits(0xFC);
  ASSERT_TRUE(LoadHexFile(Fixture("counter.hex")));
  for (bool verify : {false, true}) {
    ReadFlashStep read(nullptr);
    VerifyStep check(FlashImage, ImageTop, nullptr);
    FlashProfile profile = UploadProfile(texts, texts, {});
    profile.program = false;
    profile.step = verify ? static_cast<ProgrammingStep*>(&check) : &read;
    const FlashResult result = ProgramFlash(profile);
    EXPECT_TRUE(result.stepFailed) << verify;
    const ReadReport& report = verify ? check.report : read.report;
    EXPECT_TRUE(report.readLocked) << verify;
    EXPECT_EQ(report.lockBits & kLockBitsMask, 0);
    EXPECT_FALSE(check.difference.has_value());
    EXPECT_EQ(check.pagesVerified + read.pagesRead, 0);
  }
  // The upload's erase clears the lock bits: it lands, and its verify passes.
  ASSERT_TRUE(LoadHexFile(Fixture("blink.hex")));
  VerifyStep verify(FlashImage, ImageTop, nullptr, /*checkLock=*/false);
  FlashProfile upload = UploadProfile(texts, texts, {});
  upload.step = &verify;
  EXPECT_TRUE(ProgramFlash(upload));
  EXPECT_EQ(board->LockBits(), kFactoryLockBits);
  ExpectNoViolation();
}

TEST_F(FuseWriteTest, EesaveWrittenBeforeAnUploadKeepsTheEepromThroughItsErase) {
  std::array<std::uint8_t, kEepromBytes> table{};
  for (std::size_t a = 0; a < table.size(); ++a) table[a] = static_cast<std::uint8_t>(a * 3);
  board->SetEeprom(table.data(), table.size());
  FuseWriteStep step({0x2A, {}, {}}, FuseStage::Fuses, false, nullptr);
  ASSERT_TRUE(Write(UploadProfile(texts, texts, {}), step));
  EXPECT_FALSE(step.reentered) << "EESAVE counts at once";
  ASSERT_TRUE(LoadHexFile(Fixture("blink.hex")));
  EXPECT_TRUE(ProgramFlash(UploadProfile(texts, texts, {})));
  EXPECT_EQ(erases, 1);
  EXPECT_EQ(board->Eeprom(), table);
  ExpectNoViolation();
}

}  // namespace
}  // namespace quobin
