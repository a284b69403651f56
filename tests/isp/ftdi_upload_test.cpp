// Runs through the bit-bang device and the FT232R's model, wired to the simulated board: the
// sequence hands the device whole instructions and trains, and the model clocks them out with
// its jitter, its buffers, its USB round trips and its stalls. On the virtual clock here; the
// real-clock run with every core busy is in ftdi_busy_test.cpp.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "chip/board_wiring.h"
#include "hex/hex_image.h"
#include "isp/chip_access.h"
#include "isp/isp.h"
#include "serial/clock.h"
#include "serial/ftdi_bitbang_device.h"
#include "serial/line_sequence.h"
#include "serial/port.h"
#include "sim/ft232r_model.h"
#include "sim/sim_board.h"
#include "tests/isp/ftdi_run_fixture.h"
#include "tests/isp/sim_run_fixture.h"
#include "tests/support/module_state.h"

namespace quobin {
namespace {

class FtdiUploadTest : public testing::ModuleStateTest {
 protected:
  void SetUp() override {
    ModuleStateTest::SetUp();
    ASSERT_TRUE(rig.Open());
  }
  FtdiRig rig;
};

struct FtdiCase {
  const char* fixture;
  bool fast;
  bool shortSteps = false;  // the device opened for the fast profile's short steps
};

class FtdiUploadFixture : public FtdiUploadTest, public ::testing::WithParamInterface<FtdiCase> {};

TEST_P(FtdiUploadFixture, FlashIsExactWithNoViolationAndNoRecovery) {
  const FtdiCase c = GetParam();
  if (c.shortSteps) {
    PortClose();
    rig = {};
    ASSERT_TRUE(rig.Open({}, true));
    ASSERT_GT(rig.shortTiming.pinRateHz, rig.timing.pinRateHz);
  }
  ASSERT_TRUE(LoadHexFile(Fixture(std::string(c.fixture) + ".hex")));
  const auto bin = ReadBinary(Fixture(std::string(c.fixture) + ".bin"));
  RunTexts texts;
  FlashProfile profile = c.fast ? FastProfile(texts, texts, {}) : UploadProfile(texts, texts, {});
  profile.phaseFitsClock = c.shortSteps;  // as quobin-flash --fast sets it
  const FlashResult result = ProgramFlash(profile);
  EXPECT_TRUE(result) << static_cast<int>(result.failure);
  EXPECT_TRUE(result.recoveries.empty());
  EXPECT_EQ(texts.status, (std::vector<std::string>{"  ........  ", "   ok"}));
  EXPECT_EQ(rig.board->Flash(), ExpectedFlash(bin));
  for (const auto& v : rig.board->Violations()) ADD_FAILURE() << v.timeMs << " ms: " << v.text;
  rig.ExpectSamplesWithinTheDevicesAllowance();
  // The instructions went at the short steps' rate, the restart and the trains at the other.
  if (c.shortSteps) {
    EXPECT_LT(rig.model->Played().shortestMs, rig.timing.shortestMs);
    EXPECT_GT(rig.model->Played().longestMs, rig.shortTiming.longestMs);
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, FtdiUploadFixture,
                         ::testing::Values(FtdiCase{"counter", false}, FtdiCase{"blink", false},
                                           FtdiCase{"eeprom_table", false},
                                           FtdiCase{"fullflash", false},
                                           FtdiCase{"fullflash", true},
                                           FtdiCase{"fullflash", true, true}),
                         [](const auto& info) {
                           return std::string(info.param.fixture) +
                                  (info.param.fast ? "_fast" : "_upload") +
                                  (info.param.shortSteps ? "_shortsteps" : "");
                         });

// The chip's samples jitter an eighth either way, but a step of n samples is short by no more
// than one sample may be: every state of the lines stands for the least time its step asked,
// though each is laid out with only as many samples as that needs.
TEST_F(FtdiUploadTest, EveryStepStandsItsLeastTimeThoughTheSamplesJitter) {
  LineSequencer* sequencer = PortSequencer();
  ASSERT_NE(sequencer, nullptr);
  // Just under 7 mean samples: 7 of them could fall short of it.
  const double leastMs = (7 - 0.05) * rig.timing.LeastMeanMs();
  std::vector<LineStep> steps;
  LineState lines = sequencer->Lines();
  for (int i = 0; i < 2000; ++i) {
    lines.brk = i % 2 == 0;
    lines.dtr = i % 4 < 2;  // DTR off for two steps of every four, as in a 1 bit
    steps.push_back({lines, leastMs});
  }
  sequencer->Queue(steps);
  sequencer->Collect();
  const sim::Ft232rPlayed& played = rig.model->Played();
  EXPECT_GE(played.shortestRunMs, leastMs);
  EXPECT_LT(played.shortestMs, rig.timing.LeastMeanMs()) << "the samples did jitter";
}

// A device that plays whole runs, reduced to what the sequence hands it: the steps, kept, and
// CTS on at every reading.
class StepRecorder final : public SerialDevice, public LineSequencer {
 public:
  LineSettings CurrentSettings() const override { return {}; }
  bool ApplySettings(const LineSettings&) override { return true; }
  void SetTimeouts(std::uint32_t) override {}
  void SendByte(std::uint8_t) override {}
  int ReadByte() override { return -1; }
  void Purge() override {}
  std::uint32_t InputCount() override { return 0; }
  void SetDtr(bool on) override { lines_.dtr = on; }
  void SetRts(bool on) override { lines_.rts = on; }
  void SetBreak(bool on) override { lines_.brk = on; }
  bool ReadCts() override { return true; }
  LineSequencer* Sequencer() override { return this; }
  LineState Lines() const override { return lines_; }
  double ShortestStepMs() const override { return 0.015; }
  void Queue(std::span<const LineStep> steps) override {
    for (const LineStep& step : steps) {
      this->steps.push_back(step);
      lines_ = step.lines;
      if (step.readCts) ++readings_;
    }
  }
  std::vector<bool> Collect() override { return Readings(readings_); }
  std::vector<bool> Readings(std::size_t count) override {
    count = std::min(count, readings_);
    readings_ -= count;
    return std::vector<bool>(count, true);
  }
  std::vector<LineStep> steps;

 private:
  LineState lines_;
  std::size_t readings_ = 0;
};

// The fast profile's bits through a device that plays whole runs: SCK low for a step with the
// data on DTR, high for a step, and DTR back on in a step of its own only after a 1 bit that
// another 1 bit follows or that ends the instruction. So no DTR-off stretch is longer than a 1
// bit's two steps, the instruction ends with DTR on, and each bit's reading comes just before
// SCK falls again.
TEST(FtdiBitLayoutTest, DtrComesBackOnInAStepOfItsOwnOnlyBetweenTwoOnesAndAtTheEnd) {
  const IspTiming fast{0.002, CtsSample::DtrOn};
  for (const IspInstruction& instruction :
       {IspInstruction{0xAC, 0x53, 0x00, 0x00}, IspInstruction{0x40, 0x00, 0x05, 0x81},
        IspInstruction{0xFF, 0xFF, 0xFF, 0xFF}, IspInstruction{0x00, 0x00, 0x00, 0x01},
        IspInstruction{0x55, 0xAA, 0xC3, 0x3C}}) {
    SCOPED_TRACE(::testing::PrintToString(instruction));
    testing::ResetModuleState();
    auto owned = std::make_unique<StepRecorder>();
    StepRecorder* recorder = owned.get();
    SetDeviceResolver(
        [&owned](const std::string&) -> std::unique_ptr<SerialDevice> { return std::move(owned); });
    ASSERT_EQ(PortOpen("COM1:9600,N,8,1"), 1);
    PortSetDtr(1);
    PortSetTxd(BreakForSck(true) ? 1 : 0);
    EXPECT_EQ(ExchangeInstruction(instruction, fast)[3], 0xFF);

    const std::vector<LineStep>& steps = recorder->steps;
    std::vector<bool> sent;  // DTR's data at each rise of SCK
    int ones = 0, recoveries = 0, dtrOff = 0, longestOff = 0;
    bool sckHigh = true;
    for (std::size_t i = 0; i < steps.size(); ++i) {
      const bool high = steps[i].lines.brk == BreakForSck(true);
      if (high && !sckHigh) sent.push_back(steps[i].lines.dtr == DtrForMosi(true));
      if (high && sckHigh && steps[i].lines.dtr) ++recoveries;
      sckHigh = high;
      dtrOff = steps[i].lines.dtr ? 0 : dtrOff + 1;
      longestOff = std::max(longestOff, dtrOff);
      const bool sckFallsNext =
          i + 1 == steps.size() || steps[i + 1].lines.brk == BreakForSck(false);
      if (steps[i].readCts) {
        EXPECT_TRUE(high && sckFallsNext) << "step " << i;
      }
    }
    std::vector<bool> bits;
    int followedByOne = 0;
    for (std::size_t b = 0; b < 32; ++b) {
      const bool one = (instruction[b / 8] >> (7 - b % 8) & 1) != 0;
      bits.push_back(one);
      ones += one;
      if (one && b > 0 && bits[b - 1]) ++followedByOne;
    }
    EXPECT_EQ(sent, bits);
    EXPECT_EQ(recoveries, followedByOne + (bits.back() ? 1 : 0));
    EXPECT_EQ(steps.size(), 64u + static_cast<std::size_t>(recoveries));
    EXPECT_LE(longestOff, 2);
    EXPECT_TRUE(steps.back().lines.dtr);
    EXPECT_EQ(steps.back().lines.brk, BreakForSck(true));
    PortClose();
    SetDeviceResolver({});
    testing::RestoreModuleState();
  }
}

TEST_F(FtdiUploadTest, ReadVerifyAndInfoGoThroughTheAdapterToo) {
  const auto bin = ReadBinary(Fixture("blink.bin"));
  rig.board->SetFlash(bin.data(), bin.size());
  RunTexts texts;
  FlashProfile profile = FastProfile(texts, texts, {});
  profile.program = false;

  ReadFlashStep read(nullptr);
  profile.step = &read;
  ASSERT_TRUE(ProgramFlash(profile));
  const auto expected = ExpectedFlash(bin);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), read.flash.begin()));

  ChipInfoStep info;
  profile.step = &info;
  ASSERT_TRUE(ProgramFlash(profile));
  EXPECT_EQ(info.info.lowFuse, 0x6A);
  EXPECT_EQ(info.info.highFuse, 0xFF);

  ASSERT_TRUE(LoadHexFile(Fixture("blink.hex")));
  VerifyStep verify(FlashImage, ImageTop, nullptr, /*checkLock=*/false);
  profile.program = true;
  profile.step = &verify;
  ASSERT_TRUE(ProgramFlash(profile));
  EXPECT_EQ(verify.pagesVerified, PageCount(ImageTop));
  EXPECT_FALSE(verify.difference);
  for (const auto& v : rig.board->Violations()) ADD_FAILURE() << v.timeMs << " ms: " << v.text;
}

// The fast profile sends the next page's loads behind the data sheet's write time and the
// check. A chip slower than that (9.5 ms for a page, inside the 10 ms bound) meets the check and
// the first loads busy and ignores them, once: the run then polls before it sends anything,
// sends the loads again and reads the page back, and the flash comes out exact. Its polls count
// from where each write has played, not from where it was queued, or the bound would fall due
// early.
TEST_F(FtdiUploadTest, AChipSlowerThanTheDataSheetIsPolledFirstFromItsFirstSlowPageOn) {
  PortClose();
  rig = {};
  ASSERT_TRUE(rig.Open({}, true));
  rig.board->SetPageWriteMs(9.5);
  ASSERT_TRUE(LoadHexFile(Fixture("fullflash.hex")));
  const auto bin = ReadBinary(Fixture("fullflash.bin"));
  RunTexts texts;
  FlashProfile profile = FastProfile(texts, texts, {});
  profile.phaseFitsClock = true;
  const FlashResult result = ProgramFlash(profile);
  ASSERT_TRUE(result) << static_cast<int>(result.failure);
  EXPECT_TRUE(result.recoveries.empty());
  EXPECT_EQ(rig.board->Flash(), ExpectedFlash(bin));
  const auto& violations = rig.board->Violations();
  ASSERT_FALSE(violations.empty()) << "the check met the chip busy";
  for (const auto& v : violations) {
    EXPECT_LT(v.timeMs, violations.front().timeMs + 8)
        << "only in the first page's write: " << v.text;
  }
}

// A wait with DTR on (RES held) may stall anywhere: it plays at the short steps' rate when
// they left it there, with no pause to change the rate before and after it.
TEST_F(FtdiUploadTest, AWaitWithDtrOnStaysAtTheRateInUse) {
  PortClose();
  rig = {};
  ASSERT_TRUE(rig.Open({}, true));
  auto* device = dynamic_cast<FtdiBitbangDevice*>(PortDevice());
  ASSERT_NE(device, nullptr);
  LineSequencer* sequencer = PortSequencer();
  LineState lines = sequencer->Lines();
  lines.dtr = true;
  const LineStep shortStep{lines, rig.shortTiming.shortestMs};
  sequencer->Queue({&shortStep, 1});
  sequencer->Collect();
  const std::int64_t before = device->SamplesWritten();
  constexpr double kWaitMs = 10;
  const LineStep wait{lines, kWaitMs, false, true};
  sequencer->Queue({&wait, 1});
  sequencer->Collect();
  const std::int64_t samples = device->SamplesWritten() - before;
  EXPECT_EQ(samples, rig.shortTiming.SamplesFor(kWaitMs));
  EXPECT_GT(samples, rig.timing.SamplesFor(kWaitMs)) << "played at the long steps' rate";
}

TEST_F(FtdiUploadTest, ACablePulledMidRunEndsInFehlerWithLibftdisText) {
  ASSERT_TRUE(LoadHexFile(Fixture("fullflash.hex")));
  // Well into the pages: the entry, the erase and its trains take about 40000 samples.
  rig.model->VanishAfterBytes(rig.writtenAtOpen + 200000);
  RunTexts texts;
  const FlashResult result = ProgramFlash(UploadProfile(texts, texts, {}));
  EXPECT_EQ(result.failure, FlashFailure::PortVanished);
  EXPECT_GT(result.pagesWritten, 0);
  EXPECT_LT(result.pagesWritten, result.pages);
  EXPECT_EQ(texts.status.back(), "   Fehler");
  EXPECT_EQ(PortVanishedCause(), sim::kFtdiDeviceUnavailableText);
  PortClose();
  EXPECT_TRUE(rig.closed()) << "the cable given back to its serial driver";
}

}  // namespace
}  // namespace quobin
