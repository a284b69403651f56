// The FT232R bit-bang model as the tool's device meets it: pins one byte behind, the cable's
// lines on the board, buffers one USB round trip late, stalls that hold the pins, the chip's
// buffers, the latency timer, sample jitter, a cable pulled out, the close.
#include "sim/ft232r_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "serial/clock.h"

namespace quobin::sim {
namespace {

// D0 = TXD, D2 = RTS#, D4 = DTR#: the three pins the cable lets the chip drive.
constexpr std::uint8_t kCableOutputs = 0x15;
// Pin bytes through the default (inverting) cable.
constexpr std::uint8_t kAllOff = 0xFF;
constexpr std::uint8_t kPoweredDtrOff = 0xFF & ~0x04;         // RTS on
constexpr std::uint8_t kPoweredDtrOn = 0xFF & ~0x04 & ~0x10;  // RTS and DTR on
// 9600 baud asked, 16 pins per baud: one sample every 6.5 us.
constexpr double kPeriodMs = 1000.0 / (kFtdiDefaultBaud * 16.0);

struct Ft232rModelTest : ::testing::Test {
  std::shared_ptr<Board> board = std::make_shared<Board>();

  void SetUp() override { UseVirtualClock(); }

  static int Write(Ft232rModel& chip, std::vector<std::uint8_t> bytes) { return chip.Write(bytes); }
  static std::vector<std::uint8_t> Read(Ft232rModel& chip, std::size_t most = 512) {
    std::vector<std::uint8_t> out(most);
    const int n = chip.Read(out);
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return out;
  }
  static std::uint8_t Pins(Ft232rModel& chip) {
    std::uint8_t pins = 0;
    EXPECT_EQ(chip.ReadPins(pins), 0);
    return pins;
  }
};

TEST_F(Ft232rModelTest, ReadsBackThePinsAsTheyStoodJustBeforeEachByte) {
  Ft232rModel chip(board);
  ASSERT_EQ(chip.SetBitMode(0xFF, FtdiBitMode::SynchronousBang), 0);
  ASSERT_EQ(chip.SetLatencyTimer(1), 0);
  EXPECT_EQ(Write(chip, {0x55, 0xAA}), 2);
  AdvanceVirtualClock(5);
  EXPECT_EQ(Read(chip), (std::vector<std::uint8_t>{0xFF, 0x55}));
  EXPECT_EQ(Pins(chip), 0xAA);
  // 0xAA puts D0, D2 and D4 low: through the inverting cable break, RTS and DTR are on.
  EXPECT_TRUE(board->Powered());
  EXPECT_TRUE(board->Dtr());
  EXPECT_TRUE(board->BreakOn());
}

TEST_F(Ft232rModelTest, ABufferPlaysOneRoundTripAfterItWasHandedOver) {
  Ft232rModel chip(board);
  chip.SetBitMode(kCableOutputs, FtdiBitMode::SynchronousBang);
  Write(chip, {kPoweredDtrOn});
  AdvanceVirtualClock(0.8);
  EXPECT_EQ(Pins(chip), kAllOff);
  EXPECT_FALSE(board->Powered());
  AdvanceVirtualClock(0.4);
  EXPECT_EQ(Pins(chip) & kCableOutputs, kPoweredDtrOn & kCableOutputs);
  EXPECT_TRUE(board->Powered());
  EXPECT_TRUE(board->Dtr());
}

// Input pins read the board's CTS through the cable's receiver; the other inputs sit at the
// receivers' idle level (high).
TEST_F(Ft232rModelTest, InputPinsReadTheBoardsCtsThroughTheCable) {
  struct Case {
    FtdiPinMap pins;
    std::uint8_t ctsOffReads, ctsOnReads;
  };
  FtdiPinMap nonInverting;
  nonInverting.cts = {5, false};
  for (const Case& c : {Case{FtdiPinMap{}, 0xFF, 0xF7}, Case{nonInverting, 0xDF, 0xFF}}) {
    board = std::make_shared<Board>();
    board->ctsUndriven = true;  // a running board with nothing on PB1 reads CTS on
    Ft232rOptions options;
    options.pins = c.pins;
    Ft232rModel chip(board, options);
    chip.SetBitMode(kCableOutputs, FtdiBitMode::SynchronousBang);
    EXPECT_EQ(Pins(chip) | kCableOutputs, c.ctsOffReads) << "CTS off: the board has no supply";
    Write(chip, {kPoweredDtrOff});
    AdvanceVirtualClock(5);  // RES lets go 1 ms after DTR went off: the chip runs
    EXPECT_EQ(Pins(chip) | kCableOutputs, c.ctsOnReads);
    EXPECT_EQ(board->State(), ChipState::Running);
  }
}

TEST_F(Ft232rModelTest, WithNothingToSendThePinsHoldAndTheStallIsRecorded) {
  Ft232rModel chip(board);
  chip.SetBitMode(kCableOutputs, FtdiBitMode::SynchronousBang);
  chip.SetLatencyTimer(1);
  Write(chip, {kPoweredDtrOn, kPoweredDtrOn, kPoweredDtrOff});
  AdvanceVirtualClock(50);
  EXPECT_EQ(Read(chip).size(), 3u);
  EXPECT_TRUE(board->Powered());
  EXPECT_FALSE(board->Dtr());
  EXPECT_EQ(Pins(chip) & kCableOutputs, kPoweredDtrOff & kCableOutputs);
  EXPECT_EQ(chip.Played().stalls, 0);
  Write(chip, {kPoweredDtrOn});
  AdvanceVirtualClock(2);
  Read(chip);
  EXPECT_TRUE(board->Dtr());
  EXPECT_EQ(chip.Played().samples, 4);
  EXPECT_EQ(chip.Played().stalls, 1);
  EXPECT_GE(chip.Played().longestStallMs, 49);
  EXPECT_EQ(chip.Played().stallsWithDtrOff, 1);
}

// The chip clocks a byte only with room for its reading: 128 unread readings stop it until
// the host reads, and then it goes on from that moment.
TEST_F(Ft232rModelTest, StopsWhenItsReadBufferIsFullAndGoesOnWhenTheHostReads) {
  Ft232rModel chip(board);
  chip.SetBitMode(kCableOutputs, FtdiBitMode::SynchronousBang);
  std::vector<std::uint8_t> bytes(300, kPoweredDtrOn);
  EXPECT_EQ(Write(chip, bytes), kFt232rWriteBufferBytes) << "takes what its buffer holds";
  AdvanceVirtualClock(30);
  EXPECT_EQ(Pins(chip) & kCableOutputs, kPoweredDtrOn & kCableOutputs);
  EXPECT_EQ(chip.Played().samples, kFt232rReadBufferBytes);
  EXPECT_EQ(Read(chip, 62).size(), 62u);
  AdvanceVirtualClock(30);
  EXPECT_EQ(chip.Played().samples, kFt232rReadBufferBytes);  // no call, no time for the chip
  Pins(chip);
  EXPECT_EQ(chip.Played().samples, kFt232rReadBufferBytes + 62);
  EXPECT_EQ(chip.Played().stalls, 1);
  EXPECT_GE(chip.Played().longestStallMs, 25);
}

// A partial packet reaches the host when the latency timer runs out; a full one at once.
TEST_F(Ft232rModelTest, APartialPacketWaitsForTheLatencyTimer) {
  struct Case {
    std::uint8_t latencyMs;
    std::size_t bytes;
    std::size_t readableAfter3Ms;
  };
  for (const Case& c : {Case{16, 3, 0}, Case{1, 3, 3}, Case{16, 70, 62}}) {
    Ft232rModel chip(std::make_shared<Board>());
    chip.SetBitMode(kCableOutputs, FtdiBitMode::SynchronousBang);
    chip.SetLatencyTimer(c.latencyMs);
    Write(chip, std::vector<std::uint8_t>(c.bytes, kAllOff));
    AdvanceVirtualClock(3);
    EXPECT_EQ(Read(chip).size(), c.readableAfter3Ms) << "latency " << int(c.latencyMs);
    AdvanceVirtualClock(c.latencyMs + 1);
    EXPECT_EQ(Read(chip).size(), c.bytes - c.readableAfter3Ms) << "latency " << int(c.latencyMs);
  }
}

// With the erratum off, sample lengths stay within 1 - j and 1 + j periods and do vary, but
// runs of samples do not add their jitter up: a run of 5 lasts between 5 - j and 5 + j
// periods. The same seed plays the same lengths; at the top rate (divisor 1) they do not
// jitter.
TEST_F(Ft232rModelTest, SamplesJitterWithinTheirBoundsButRunsOfThemDoNotDrift) {
  struct Case {
    double jitter;
    int baud;
    double periodMs;
  };
  constexpr int kRun = 5;
  const double topPeriodMs = 1000.0 / kFt232rMaxPinRateHz;
  for (const Case& c : {Case{0.125, kFtdiDefaultBaud, kPeriodMs},
                        Case{0.5, kFtdiDefaultBaud, kPeriodMs}, Case{0.5, 1000000, topPeriodMs}}) {
    Ft232rPlayed played[2];
    for (Ft232rPlayed& p : played) {
      Ft232rOptions options;
      options.erratum = false;
      options.jitterShare = c.jitter;
      options.seed = 7;
      Ft232rModel chip(std::make_shared<Board>(), options);
      chip.SetBitMode(kCableOutputs, FtdiBitMode::SynchronousBang);
      chip.SetBaudRate(c.baud);
      chip.SetLatencyTimer(1);
      // Runs of 5 samples, DTR on and off by turns, written before the chip runs dry.
      std::vector<std::uint8_t> runs;
      for (int i = 0; i < 100; ++i) runs.push_back(i / kRun % 2 ? kPoweredDtrOn : kPoweredDtrOff);
      for (int round = 0; round < 20; ++round) {
        Write(chip, runs);
        while (chip.Played().samples < (round + 1) * 100) Read(chip);
      }
      p = chip.Played();
    }
    const double fuzz = 1e-9;
    EXPECT_GE(played[0].shortestMs, c.periodMs * (1 - c.jitter) - fuzz);
    EXPECT_LE(played[0].longestMs, c.periodMs * (1 + c.jitter) + fuzz);
    EXPECT_GE(played[0].shortestRunMs, c.periodMs * (kRun - c.jitter) - fuzz);
    if (c.baud == kFtdiDefaultBaud) {
      EXPECT_LT(played[0].shortestMs, c.periodMs * (1 - 0.8 * c.jitter));
      EXPECT_GT(played[0].longestMs, c.periodMs * (1 + 0.8 * c.jitter));
      EXPECT_LT(played[0].shortestRunMs, c.periodMs * (kRun - 0.8 * c.jitter));
    } else {
      EXPECT_NEAR(played[0].shortestMs, c.periodMs, fuzz);
      EXPECT_NEAR(played[0].longestMs, c.periodMs, fuzz);
    }
    // Two chips started at different times of the clock: the same lengths to rounding.
    EXPECT_NEAR(played[0].shortestMs, played[1].shortestMs, fuzz);
    EXPECT_NEAR(played[0].longestMs, played[1].longestMs, fuzz);
  }
}

// The FT232R's erratum, as users report it: no sample shorter than the period, most up to
// the jitter share longer, and about the stretch share of them stretched to anything up to the
// longest stretch, DTR-off ones among them (a board whose RES lets go after 1 ms is reset by
// one). The same seed plays the same stretches; at divisor 1 none.
TEST_F(Ft232rModelTest, TheErratumStretchesSomeSamplesUpToTheLongestStretchButNoneIsShort) {
  struct Case {
    double share, longestMs;
    int baud;
  };
  constexpr long kSamples = 20000;
  for (const Case& c : {Case{kFt232rStretchShare, kFt232rLongestStretchMs, kFtdiDefaultBaud},
                        Case{0.01, 0.3, kFtdiDefaultBaud}, Case{0.01, 1.0, 1000000}}) {
    SCOPED_TRACE(c.share);
    Ft232rPlayed played[2];
    for (Ft232rPlayed& p : played) {
      Ft232rOptions options;
      options.stretchShare = c.share;
      options.longestStretchMs = c.longestMs;
      options.seed = 3;
      Ft232rModel chip(std::make_shared<Board>(), options);
      chip.SetBitMode(kCableOutputs, FtdiBitMode::SynchronousBang);
      chip.SetBaudRate(c.baud);
      chip.SetLatencyTimer(1);
      std::vector<std::uint8_t> bytes;
      for (int i = 0; i < 100; ++i) bytes.push_back(i / 5 % 2 ? kPoweredDtrOn : kPoweredDtrOff);
      for (long round = 0; round < kSamples / 100; ++round) {
        Write(chip, bytes);
        while (chip.Played().samples < (round + 1) * 100) {
          AdvanceVirtualClock(0.05);
          Read(chip);
        }
      }
      p = chip.Played();
    }
    const double period = 1000.0 / std::min(c.baud * 16.0, kFt232rMaxPinRateHz);
    const double fuzz = 1e-9;
    EXPECT_GE(played[0].shortestMs, period - fuzz) << "never shorter than the period";
    if (c.baud == kFtdiDefaultBaud) {
      const double expected = c.share * kSamples;
      EXPECT_GT(played[0].stretched, expected / 2);
      EXPECT_LT(played[0].stretched, expected * 2);
      EXPECT_GT(played[0].stretchedWithDtrOff, 0);
      EXPECT_LE(played[0].longestMs, c.longestMs + fuzz);
      EXPECT_GT(played[0].longestMs, 0.5 * c.longestMs) << "stretched far";
    } else {
      EXPECT_EQ(played[0].stretched, 0) << "divisor 1: consistent widths";
      EXPECT_NEAR(played[0].longestMs, period, fuzz);
    }
    EXPECT_EQ(played[0].stretched, played[1].stretched) << "seeded";
    EXPECT_NEAR(played[0].longestMs, played[1].longestMs, fuzz);
  }
}

// The H series: an exact clock at every rate, their own buffers (1 KB, 4 KB, 2 KB a channel),
// 510 readings to a high-speed packet, a buffer at the chip a 125 us microframe after it was
// handed over.
TEST_F(Ft232rModelTest, TheHSeriesClockExactlyWithTheirOwnBuffersAndMicroframes) {
  struct Case {
    FtdiChip chip;
    int buffer;
    int channels;
  };
  for (const Case& c : {Case{FtdiChip::FT232H, 1024, 1}, Case{FtdiChip::FT2232H, 4096, 2},
                        Case{FtdiChip::FT4232H, 2048, 4}}) {
    SCOPED_TRACE(FtdiChipName(c.chip));
    const FtdiChipFacts facts = FtdiChipFactsOf(c.chip);
    EXPECT_EQ(facts.channels, c.channels);
    Ft232rOptions options;
    options.chip = c.chip;
    options.stretchShare = 0.5;  // asked for, but the H series have no erratum
    Ft232rModel chip(std::make_shared<Board>(), options);
    EXPECT_EQ(chip.Chip(), c.chip);
    EXPECT_EQ(chip.ReadBufferBytes(), c.buffer);
    chip.SetBitMode(kCableOutputs, FtdiBitMode::SynchronousBang);  // latency timer 16 ms
    std::vector<std::uint8_t> bytes(c.buffer + 100);
    for (std::size_t i = 0; i < bytes.size(); ++i)
      bytes[i] = i / 3 % 2 ? kPoweredDtrOn : kPoweredDtrOff;
    EXPECT_EQ(Write(chip, bytes), c.buffer) << "takes what its buffer holds";
    AdvanceVirtualClock(0.1);
    EXPECT_EQ(Pins(chip), kAllOff) << "not there before a microframe";
    AdvanceVirtualClock(0.05);
    EXPECT_NE(Pins(chip), kAllOff);
    // 9600 baud by 16: 6.5 us a sample; 600 samples take 3.9 ms: one full packet has gone,
    // and the rest waits for the latency timer.
    AdvanceVirtualClock(600 * kPeriodMs);
    EXPECT_EQ(Read(chip, 4096).size(), static_cast<std::size_t>(kFtdiHighSpeedReadingsPerPacket));
    AdvanceVirtualClock(c.buffer * kPeriodMs);
    Read(chip, 4096);
    EXPECT_EQ(chip.Played().stretched, 0);
    EXPECT_NEAR(chip.Played().shortestMs, kPeriodMs, 1e-9);
    EXPECT_NEAR(chip.Played().longestMs, kPeriodMs, 1e-9);
  }
}

TEST_F(Ft232rModelTest, ACablePulledOutFailsEveryCallWithLibftdisErrorAndDropsTheLines) {
  Ft232rModel chip(board);
  chip.VanishAfterBytes(10);
  chip.SetBitMode(kCableOutputs, FtdiBitMode::SynchronousBang);
  EXPECT_EQ(Write(chip, std::vector<std::uint8_t>(8, kPoweredDtrOn)), 8);
  AdvanceVirtualClock(2);
  Pins(chip);
  EXPECT_TRUE(board->Powered());
  EXPECT_EQ(Write(chip, std::vector<std::uint8_t>(5, kPoweredDtrOn)), kFtdiDeviceUnavailable);
  EXPECT_EQ(chip.ErrorText(), "USB device unavailable");
  EXPECT_FALSE(board->Powered());
  EXPECT_FALSE(board->Dtr());
  std::uint8_t pins = 0;
  std::vector<std::uint8_t> readings(8);
  EXPECT_EQ(chip.Read(readings), kFtdiDeviceUnavailable);
  EXPECT_EQ(chip.ReadPins(pins), kFtdiDeviceUnavailable);
  EXPECT_EQ(chip.SetBitMode(0, FtdiBitMode::Reset), kFtdiDeviceUnavailable);
  EXPECT_FALSE(chip.DriverGivenBack()) << "not before the close";
  chip.Close();
  EXPECT_TRUE(chip.Closed());
  EXPECT_FALSE(chip.BitModeWasReset());
  EXPECT_TRUE(chip.DriverGivenBack());
}

TEST_F(Ft232rModelTest, ClosingLeavesBitBangAndDropsTheLines) {
  Ft232rModel chip(board);
  chip.SetBitMode(kCableOutputs, FtdiBitMode::SynchronousBang);
  Write(chip, {kPoweredDtrOn});
  AdvanceVirtualClock(2);
  Pins(chip);
  EXPECT_TRUE(board->Powered());
  EXPECT_FALSE(chip.DriverGivenBack());
  chip.Close();
  EXPECT_TRUE(chip.BitModeWasReset());
  EXPECT_TRUE(chip.DriverGivenBack());
  EXPECT_FALSE(board->Powered());
  EXPECT_FALSE(board->Dtr());
  EXPECT_EQ(Write(chip, {kAllOff}), kFtdiDeviceUnavailable);
}

}  // namespace
}  // namespace quobin::sim
