// The bit-bang device against a small fake of the chip on the virtual clock: the fake plays
// what is written at a fixed rate, one sample after another, returns each sample's reading one
// byte behind (the pins just before it took effect, CTS from the test), and records every
// write, so that the chunk rules can be read off what the chip was given.
#include "serial/ftdi_bitbang_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "serial/clock.h"

namespace quobin {
namespace {

constexpr int kBuffer = 128;
constexpr std::uint8_t kDtrPin = 1u << 4;
constexpr std::uint8_t kCtsPin = 1u << 3;

struct FakeChip {
  double periodMs = 0.01;  // the pins' rate: a sample per period
  std::uint8_t pins = 0xFF;
  bool ctsOn = false;  // as the board drives CTS (D3 low for on, through the RS232 cable)
  std::uint8_t outputs = 0;
  FtdiBitMode mode = FtdiBitMode::Reset;
  int latency = 16;
  std::vector<std::vector<std::uint8_t>> writes;
  int failWrite = -1;  // the write (by count) that finds the device gone
  // The machine holding the tool up: every holdUpEveryMs, holdUpMs pass before a read.
  double holdUpEveryMs = 0;
  double holdUpMs = 0;
  double nextHoldUpAt = 0;
  // A read with nothing come back waits this long on USB for the chip's next packet, as
  // libftdi's bulk transfer does (up to the latency timer).
  double readWaitMs = 0;
  int mostOutstanding = 0;  // readings written and not yet read, at most
  bool closed = false;
  // Samples waiting to be played, and readings played and not yet read.
  std::deque<std::uint8_t> queued;
  std::deque<std::uint8_t> back;
  double playedUntil = 0;

  void Play() {
    const double now = ClockMs();
    if (queued.empty()) playedUntil = now;
    while (!queued.empty() && playedUntil + periodMs <= now) {
      const std::uint8_t cts = ctsOn ? 0 : kCtsPin;
      back.push_back(static_cast<std::uint8_t>((pins & ~kCtsPin) | cts));
      pins = queued.front();
      queued.pop_front();
      playedUntil += periodMs;
    }
  }
};

class FakeBus final : public FtdiBus {
 public:
  explicit FakeBus(FakeChip& chip) : chip_(chip) {}
  int SetBitMode(std::uint8_t mask, FtdiBitMode mode) override {
    chip_.outputs = mask;
    chip_.mode = mode;
    return 0;
  }
  int SetBaudRate(int) override { return 0; }
  int SetLatencyTimer(std::uint8_t ms) override {
    chip_.latency = ms;
    return 0;
  }
  int Purge() override { return 0; }
  int Write(std::span<const std::uint8_t> bytes) override {
    if (static_cast<int>(chip_.writes.size()) == chip_.failWrite) return -4;
    chip_.Play();
    chip_.writes.emplace_back(bytes.begin(), bytes.end());
    chip_.queued.insert(chip_.queued.end(), bytes.begin(), bytes.end());
    const int outstanding = static_cast<int>(chip_.queued.size() + chip_.back.size());
    chip_.mostOutstanding = std::max(chip_.mostOutstanding, outstanding);
    return static_cast<int>(bytes.size());
  }
  int Read(std::span<std::uint8_t> bytes) override {
    if (chip_.holdUpEveryMs > 0 && ClockMs() >= chip_.nextHoldUpAt) {
      chip_.Play();
      AdvanceVirtualClock(chip_.holdUpMs);  // the chip runs dry meanwhile
      chip_.nextHoldUpAt = ClockMs() + chip_.holdUpEveryMs;
    }
    chip_.Play();
    if (chip_.back.empty() && chip_.readWaitMs > 0) {
      AdvanceVirtualClock(chip_.readWaitMs);
      chip_.Play();
    }
    std::size_t n = 0;
    while (n < bytes.size() && !chip_.back.empty()) {
      bytes[n++] = chip_.back.front();
      chip_.back.pop_front();
    }
    return static_cast<int>(n);
  }
  int ReadPins(std::uint8_t& pins) override {
    pins = chip_.pins;
    return 0;
  }
  void Close() override { chip_.closed = true; }
  std::string ErrorText() const override { return "usb bulk write failed"; }
  FtdiChip Chip() const override { return FtdiChip::FT232R; }
  int ReadBufferBytes() const override { return kBuffer; }

 private:
  FakeChip& chip_;
};

class FtdiBitbangDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override { UseVirtualClock(); }
  std::unique_ptr<FtdiBitbangDevice> Open(const FtdiPinMap& map = {}) {
    std::string error;
    auto device = FtdiBitbangDevice::Open(std::make_unique<FakeBus>(chip), map, error);
    EXPECT_TRUE(device) << error;
    chip.writes.clear();
    chip.mostOutstanding = 0;
    return device;
  }
  // One 0xFF byte in the window's order: each 1 bit keeps DTR off for three phases.
  static std::vector<LineStep> OnesByte(double phaseMs) {
    std::vector<LineStep> steps;
    LineState lines{true, true, true};
    for (int bit = 0; bit < 8; ++bit) {
      lines.dtr = false;
      steps.push_back({lines, phaseMs});
      lines.brk = false;
      steps.push_back({lines, phaseMs});
      lines.brk = true;
      steps.push_back({lines, phaseMs});
      lines.dtr = true;
      steps.push_back({lines, phaseMs, true});
    }
    return steps;
  }
  FakeChip chip;
};

TEST_F(FtdiBitbangDeviceTest, OpensWithOnlyTheThreeOutputsAndMeasuresThePinRate) {
  const double before = ClockMs();
  auto device = Open();
  // A machine that never holds the tool up measures each span once: the probe's 0.2 s and at
  // most three passes of 0.4 s (the fake's rate needs one), not the ten spans' time a tool
  // that is held up throughout is given.
  EXPECT_LT(ClockMs() - before, 200 + 3 * 400 + 50);
  EXPECT_EQ(chip.mode, FtdiBitMode::SynchronousBang);
  EXPECT_EQ(chip.outputs, (1u << 0) | (1u << 2) | (1u << 4));
  EXPECT_EQ(chip.latency, 1);
  const FtdiTiming& t = device->Timing();
  // The fake's rate is 100 kHz whatever the baud rate: the device takes what it measures.
  EXPECT_NEAR(t.pinRateHz, 1000.0 / chip.periodMs, 0.01 * 1000.0 / chip.periodMs);
  EXPECT_LT(t.shortestMs, chip.periodMs * (1 - kFt232rSampleJitter) * 1.001);
  EXPECT_GT(t.longestMs, chip.periodMs * (1 + kFt232rSampleJitter) * 0.999);
  EXPECT_EQ(t.jitter, kFt232rSampleJitter);
  // No phase can come out shorter than asked, even as the shortest run of its samples, and it
  // takes no sample more than that needs.
  const int n = device->SamplesFor(0.15);
  EXPECT_GE((n - t.jitter) * t.LeastMeanMs(), 0.15);
  EXPECT_LT((n - 1 - t.jitter) * t.LeastMeanMs(), 0.15);
}

// Steps that leave the pins as they are go as one run of samples, so the jitter is allowed for
// once, and a reading asked inside the run is taken at its end; a step that changes whether a
// stall may follow ends a run.
TEST_F(FtdiBitbangDeviceTest, StepsThatLeaveThePinsAsTheyAreArePlayedAsOneRun) {
  auto device = Open();
  const LineState on{true, true, true};
  const LineState off{false, true, true};
  struct Case {
    std::vector<LineStep> steps;
    int samples;
  };
  const int one = device->SamplesFor(0.15), two = device->SamplesFor(0.3);
  ASSERT_LT(two, 2 * one);
  for (const Case& c : {
           Case{{{on, 0.15}, {on, 0.15}, {off, 0.15}}, two + one},
           Case{{{on, 0.15, true}, {on, 0.15}, {off, 0.15}}, two + one},
           Case{{{off, 0.15}, {off, 0.15, false, true}, {on, 0.15}}, 2 * one + one},
       }) {
    chip.writes.clear();
    device->Queue(c.steps);
    EXPECT_EQ(device->Collect().size(), c.steps.front().readCts ? 1u : 0u);
    std::size_t samples = 0;
    for (const auto& write : chip.writes) samples += write.size();
    EXPECT_EQ(samples, static_cast<std::size_t>(c.samples));
  }
}

TEST_F(FtdiBitbangDeviceTest, HoldUpsOfTheToolWhileMeasuringDoNotMakeThePinsLookSlower) {
  // The chip runs dry while the tool is held up, which would count as time without samples:
  // 20 ms lost after every 60 ms is a quarter of the time.
  chip.holdUpEveryMs = 60;
  chip.holdUpMs = 20;
  auto device = Open();
  chip.holdUpEveryMs = 0;
  const double rateHz = 1000.0 / chip.periodMs;
  EXPECT_NEAR(device->Timing().pinRateHz, rateHz, 0.02 * rateHz);
  EXPECT_LE(device->Timing().shortestMs, chip.periodMs * (1 - kFt232rSampleJitter));
}

// A read that waits on USB for the chip's next packet, up to a latency timer, is the bus's
// time, not the machine holding the tool up: the rate is measured all the same.
TEST_F(FtdiBitbangDeviceTest, AReadThatWaitsOnUsbForAPacketIsNoHoldUp) {
  chip.readWaitMs = 1.0;
  auto device = Open();
  ASSERT_NE(device, nullptr);
  const double rateHz = 1000.0 / chip.periodMs;
  EXPECT_NEAR(device->Timing().pinRateHz, rateHz, 0.02 * rateHz);
}

TEST_F(FtdiBitbangDeviceTest, ChunksEndWithDtrOnAndStayWithinTheReadBuffer) {
  auto device = Open();
  std::vector<LineStep> steps;
  for (int i = 0; i < 6; ++i) {
    const std::vector<LineStep> byte = OnesByte(0.15);
    steps.insert(steps.end(), byte.begin(), byte.end());
  }
  // A pulse train that ends with DTR off: the device keeps its last half back until what follows
  // brings DTR on.
  LineState lines{true, true, true};
  for (int i = 0; i < 10; ++i) {
    lines.dtr = i % 2 == 0;
    steps.push_back({lines, 0.2});
  }
  device->Queue(steps);
  const std::vector<std::vector<std::uint8_t>> beforeHold = chip.writes;
  ASSERT_FALSE(beforeHold.empty());
  EXPECT_EQ(beforeHold.back().back() & kDtrPin, 0) << "written up to where DTR is on";
  lines.dtr = true;
  const LineStep hold{lines};
  device->Queue({&hold, 1});
  const std::vector<bool> readings = device->Collect();
  EXPECT_EQ(readings.size(), 6u * 8u);
  for (const auto& write : chip.writes) {
    ASSERT_FALSE(write.empty());
    EXPECT_EQ(write.back() & kDtrPin, 0) << "a chunk ended with DTR off";
  }
  EXPECT_LE(chip.mostOutstanding, kBuffer);
  EXPECT_GT(chip.writes.size(), 6u) << "the bytes went in several chunks";
}

// The first readings come back while what was queued behind them still plays; the others
// stay for the next call.
TEST_F(FtdiBitbangDeviceTest, TheFirstReadingsAreTakenWhileTheRestPlaysOn) {
  auto device = Open();
  std::vector<LineStep> steps = OnesByte(0.15);
  const std::vector<LineStep> more = OnesByte(0.15);
  for (int i = 0; i < 4; ++i) steps.insert(steps.end(), more.begin(), more.end());
  device->Queue(steps);
  EXPECT_EQ(device->Readings(8).size(), 8u);
  EXPECT_FALSE(chip.queued.empty()) << "the device did not wait for the rest";
  EXPECT_EQ(device->Readings(100).size(), 4u * 8u) << "no more than were asked for";
  EXPECT_TRUE(device->Collect().empty());
}

TEST_F(FtdiBitbangDeviceTest, AStepThatMayStallIsSplitWhereverTheBufferEnds) {
  auto device = Open();
  const LineStep gap{LineState{false, false, true}, 10.0, false, true};  // 1000 samples
  device->Queue({&gap, 1});
  device->Collect();
  std::size_t samples = 0;
  for (const auto& write : chip.writes) samples += write.size();
  const FtdiTiming& t = device->Timing();
  EXPECT_GE((static_cast<double>(samples) - t.jitter) * t.LeastMeanMs(), 10.0);
  EXPECT_LE(chip.mostOutstanding, kBuffer);
}

TEST_F(FtdiBitbangDeviceTest, CtsIsReadThroughTheMapsPolarity) {
  FtdiPinMap straight;
  straight.cts.onIsLow = false;
  for (const auto& [map, ctsOn, expected] :
       {std::tuple{FtdiPinMap{}, true, true}, std::tuple{FtdiPinMap{}, false, false},
        std::tuple{straight, true, false}, std::tuple{straight, false, true}}) {
    auto device = Open(map);
    chip.ctsOn = ctsOn;
    EXPECT_EQ(device->ReadCts(), expected);
    const std::vector<LineStep> byte = OnesByte(0.05);
    device->Queue(byte);
    const std::vector<bool> readings = device->Collect();
    EXPECT_EQ(readings, std::vector<bool>(8, expected));
  }
}

TEST_F(FtdiBitbangDeviceTest, LineCallsSetThePinsByTheMap) {
  auto device = Open();
  device->SetRts(true);
  device->SetDtr(true);
  device->SetBreak(true);
  // Through the RS232 cable each line on is its pin low; the last write is the break's sample.
  EXPECT_EQ(chip.writes.back(), std::vector<std::uint8_t>{0x00});
  device->SetDtr(false);
  EXPECT_EQ(chip.writes.back(), std::vector<std::uint8_t>{kDtrPin});
  EXPECT_EQ(device->ReadByte(), -1);
  EXPECT_EQ(device->InputCount(), 0u);
}

TEST_F(FtdiBitbangDeviceTest, ANegativeResultIsTheDeviceGoneWithLibftdisText) {
  auto device = Open();
  chip.failWrite = 2;
  std::vector<LineStep> steps;
  for (int i = 0; i < 4; ++i) {
    const std::vector<LineStep> byte = OnesByte(0.15);
    steps.insert(steps.end(), byte.begin(), byte.end());
  }
  device->Queue(steps);
  EXPECT_TRUE(device->Collect().empty());
  EXPECT_TRUE(device->Vanished());
  EXPECT_EQ(device->VanishedCause(), "usb bulk write failed");
  const std::size_t writes = chip.writes.size();
  device->SetDtr(true);
  EXPECT_EQ(chip.writes.size(), writes) << "nothing more is sent";
  device.reset();
  EXPECT_TRUE(chip.closed);
}

}  // namespace
}  // namespace quobin
