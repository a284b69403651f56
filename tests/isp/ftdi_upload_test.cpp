// Runs through the bit-bang device and each FTDI chip's model (FT232R, FT232H, FT2232H,
// FT4232H), wired to the simulated board: the sequence hands the device whole instructions and
// trains, and the model clocks them out with its jitter or its exact clock, its buffers, its
// USB round trips and its stalls. On the virtual clock here; the
// real-clock run with every core busy is in ftdi_busy_test.cpp.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "chip/board_wiring.h"
#include "hex/hex_image.h"
#include "isp/chip_access.h"
#include "isp/exchange.h"
#include "isp/flash_result.h"
#include "isp/image_pages.h"
#include "isp/instructions.h"
#include "isp/profiles.h"
#include "isp/sessions.h"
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

constexpr FtdiChip kChips[] = {FtdiChip::FT232R, FtdiChip::FT232H, FtdiChip::FT2232H,
                               FtdiChip::FT4232H};

sim::Ft232rOptions Modelling(FtdiChip chip) {
  sim::Ft232rOptions options;
  options.chip = chip;
  return options;
}

// Each test of this kind runs through each chip's model.
class FtdiChipTest : public testing::ModuleStateTest {
 protected:
  virtual FtdiChip Chip() const = 0;
  void SetUp() override {
    ModuleStateTest::SetUp();
    ASSERT_TRUE(rig.Open(Modelling(Chip())));
  }
  // The port opened again, for the fast profile's short steps.
  void OpenForShortSteps() {
    PortClose();
    rig = {};
    ASSERT_TRUE(rig.Open(Modelling(Chip()), true));
  }
  bool Exact() const { return sim::FtdiChipFactsOf(Chip()).exactClock; }
  FtdiRig rig;
};

class FtdiUploadTest : public FtdiChipTest, public ::testing::WithParamInterface<FtdiChip> {
 protected:
  FtdiChip Chip() const override { return GetParam(); }
};

std::string ChipName(const ::testing::TestParamInfo<FtdiChip>& info) {
  return FtdiChipName(info.param);
}

struct FtdiCase {
  const char* fixture;
  bool fast;
  bool shortSteps = false;  // the device opened for the fast profile's short steps
  FtdiChip chip = FtdiChip::FT232R;
};

class FtdiUploadFixture : public FtdiChipTest, public ::testing::WithParamInterface<FtdiCase> {
 protected:
  FtdiChip Chip() const override { return GetParam().chip; }
};

std::vector<FtdiCase> EveryCaseOnEveryChip() {
  const FtdiCase cases[] = {{"counter", false},   {"blink", false},    {"eeprom_table", false},
                            {"fullflash", false}, {"fullflash", true}, {"fullflash", true, true}};
  std::vector<FtdiCase> all;
  for (FtdiChip chip : kChips) {
    for (FtdiCase c : cases) {
      c.chip = chip;
      all.push_back(c);
    }
  }
  return all;
}

TEST_P(FtdiUploadFixture, FlashIsExactWithNoViolationAndNoRecovery) {
  const FtdiCase c = GetParam();
  if (c.shortSteps) {
    OpenForShortSteps();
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

INSTANTIATE_TEST_SUITE_P(Programs, FtdiUploadFixture, ::testing::ValuesIn(EveryCaseOnEveryChip()),
                         [](const auto& info) {
                           return std::string(FtdiChipName(info.param.chip)) + "_" +
                                  info.param.fixture + (info.param.fast ? "_fast" : "_upload") +
                                  (info.param.shortSteps ? "_shortsteps" : "");
                         });

// The FT232R's samples vary, but a step of n samples is short by no more than one sample may
// be: every state of the lines stands for the least time its step asked, though each is laid
// out with only as many samples as that needs. The H series' samples are exact.
TEST_P(FtdiUploadTest, EveryStepStandsItsLeastTimeThoughTheSamplesJitter) {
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
  // The FT232R's samples vary (the erratum: never shorter than the period); the H series'
  // are exact, and there the steps take no sample more than they need.
  if (Exact()) {
    EXPECT_NEAR(played.longestMs, played.shortestMs, 1e-9);
    EXPECT_EQ(rig.timing.SamplesFor(leastMs), 7);
  } else {
    EXPECT_GT(played.longestMs, played.shortestMs) << "the samples did vary";
  }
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

TEST_P(FtdiUploadTest, ReadVerifyAndInfoGoThroughTheAdapterToo) {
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
TEST_P(FtdiUploadTest, AChipSlowerThanTheDataSheetIsPolledFirstFromItsFirstSlowPageOn) {
  OpenForShortSteps();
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
TEST_P(FtdiUploadTest, AWaitWithDtrOnStaysAtTheRateInUse) {
  OpenForShortSteps();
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

TEST_P(FtdiUploadTest, ACablePulledMidRunEndsInFehlerWithLibftdisText) {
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

class FtdiErratumTest : public testing::ModuleStateTest {};

// The FT232R's erratum against a board whose RES lets go 1 ms after DTR goes off: a stretched
// sample in a 1 bit could keep DTR off past it. The run shows that on the board itself before
// the erase and ends there, naming the fault; the old program stays. A board that holds RES
// long enough (RES at GND, a larger C1) is programmed, stretches and all.
TEST_F(FtdiErratumTest, ABoardWhoseHoldAStretchOutlastsEndsBeforeTheEraseWithTheCause) {
  struct Case {
    double boardHoldMs;
    bool lands;
  };
  for (const Case& c : {Case{1.0, false}, Case{1.5, false}, Case{10, true}}) {
    SCOPED_TRACE(c.boardHoldMs);
    testing::ResetModuleState();
    FtdiRig rig;
    rig.holdRes = false;
    rig.board->SetResetHoldMs(c.boardHoldMs);
    const auto old = ReadBinary(Fixture("blink.bin"));
    rig.board->SetFlash(old.data(), old.size());
    ASSERT_TRUE(rig.Open());
    ASSERT_TRUE(LoadHexFile(Fixture("counter.hex")));
    RunTexts texts;
    const FlashResult result = ProgramFlash(UploadProfile(texts, texts, {}));
    EXPECT_EQ(texts.status.back(), c.lands ? "   ok" : "   Fehler");
    if (c.lands) {
      EXPECT_EQ(rig.board->Flash(), ExpectedFlash(ReadBinary(Fixture("counter.bin"))));
      EXPECT_GT(rig.model->Played().stretched, 0);
      continue;
    }
    EXPECT_EQ(result.failure, FlashFailure::PortUnfit);
    EXPECT_EQ(result.port.fault, PortFault::SampleStretch);
    EXPECT_EQ(result.port.stretchChip, "FT232R");
    EXPECT_EQ(result.port.stretchMs, kFt232rLongestStretchMs);
    EXPECT_EQ(rig.board->Flash(), ExpectedFlash(old)) << "nothing erased";
    EXPECT_EQ(result.pagesWritten, 0);
    PortClose();
  }
}

// A chip worse than the reports (stretches to 3 ms, against the 1 ms the device counts on)
// behind a board that holds RES 2 ms: the probe passes, and stretches then reset the chip
// mid-run. Whatever they hit, no run says "   ok" with a flash other than the image.
TEST_F(FtdiErratumTest, StretchesPastWhatTheDeviceCountsOnNeverGiveOkWithAWrongFlash) {
  int landed = 0;
  for (std::uint64_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    testing::ResetModuleState();
    FtdiRig rig;
    rig.holdRes = false;
    rig.board->SetResetHoldMs(2);
    sim::Ft232rOptions options;
    options.longestStretchMs = 3;
    options.stretchShare = 0.0001;
    options.seed = seed;
    ASSERT_TRUE(rig.Open(options));
    ASSERT_TRUE(LoadHexFile(Fixture("fullflash.hex")));
    RunTexts texts;
    const FlashResult result = ProgramFlash(UploadProfile(texts, texts, {}));
    const bool exact = rig.board->Flash() == ExpectedFlash(ReadBinary(Fixture("fullflash.bin")));
    if (texts.status.back() == "   ok") {
      EXPECT_TRUE(exact) << "ok with a wrong flash";
      ++landed;
    }
    EXPECT_EQ(result.ok(), texts.status.back() == "   ok");
    EXPECT_GT(rig.model->Played().stretchedWithDtrOff, 0);
    PortClose();
  }
  EXPECT_GT(landed, 0) << "some runs landed, and were checked";
}

INSTANTIATE_TEST_SUITE_P(Chips, FtdiUploadTest, ::testing::ValuesIn(kChips), ChipName);

}  // namespace
}  // namespace quobin
