// The device's measurement of its pins' rate when it opens, and the timing of a sample that
// follows from it and the chip.
#include <algorithm>
#include <cmath>
#include <string>

#include "chip/board_wiring.h"
#include "serial/clock.h"
#include "serial/ftdi_bitbang_device.h"

namespace quobin {

namespace {

// The baud rate of the first measurement. Whatever factor the chip and the library put between
// it and the pins' rate (4 to 32 have been reported), 128 samples at it take several ms,
// longer than a USB round trip and a latency timer, so the stream never stalls and the count
// that comes back in a span is the rate.
constexpr int kProbeBaud = 1200;
constexpr double kProbeSpanMs = 200;
// The rates the run may aim at, fastest first, as the samples that make up one of the
// window's 0.15 ms phases. A phase of n samples lasts n - j mean ones at the least (j the
// jitter share), so each aim is the mean sample at which that comes out at the phase, and
// the more samples a phase has, the less the jitter adds to it: a twelfth of j at 12 samples,
// a third at 3. The run takes the fastest at which the stream keeps going (the measurement
// shows whether it stalls), so that stalls fall only where the tool itself is late.
constexpr double kAimedPhaseMs = kIspPhaseMs;
constexpr int kAimedSamplesPerPhase[] = {12, 9, 6, 3};
// An aim is taken only where the chip's read buffer can carry the stream: never more readings
// outstanding than it holds, and the tool's next chunk reaches the chip only a USB frame after
// the readings that made room for it have come back. So the buffer must hold a frame's worth
// of samples on their way, a packet's worth of readings being gathered, and the longest stretch
// that has to go in one piece (a 1 bit's DTR off, three phases); with less, the chip runs dry
// at every chunk. Full speed (FT232R): 1 ms frames, 64-byte packets of 62 readings; high speed
// (FT232H): 125 us microframes, 512-byte packets of 510.
constexpr double kFullSpeedFrameMs = 1.0;
constexpr int kFullSpeedReadingsPerPacket = 62;
constexpr double kHighSpeedFrameMs = 0.125;
constexpr int kHighSpeedReadingsPerPacket = 510;
constexpr int kPhasesInOnePiece = 3;
// Runs of short steps aim at this share of the fastest stream the buffer carries: the rest is
// the tool's turn between taking a packet and writing the chunk it made room for.
constexpr double kShortStreamShare = 0.9;
// Halvings of the short steps' aim tried where the chip streams slower than it.
constexpr int kShortAimTries = 4;
// What a measurement at one baud rate came to.
constexpr int kTimed = 0;
constexpr int kStalled = 1;      // timed, but the stream ran dry: slower than the chip's rate
constexpr int kNotTimed = 2;     // the machine held the tool up throughout, or the device went
constexpr int kBaudRefused = 3;  // ftdi_set_baudrate failed
// Aimed this share above, so that a measurement a hair short of the aim still gives the phase
// in n samples rather than n + 1; a measurement that misses it anyway is taken again at a
// baud rate aimed from it.
constexpr double kAimMargin = 1.002;
// The rate is measured at the baud rate the probe gives, and again at the one each
// measurement gives, until the aimed phase comes out in its samples.
constexpr int kMeasurePasses = 3;
// The measurement at the rate of the run: long enough that the arrival of the first and last
// readings, each uncertain by about the latency timer, moves the rate by well under 1 %.
constexpr double kMeasureSpanMs = 400;
constexpr double kArrivalUncertaintyMs = kFtdiLatencyTimerMs;
// A turn of the measuring loop later than this means the machine held the tool up; only
// stretches without one, each at least kShortestStretchMs, are counted. A machine that never
// leaves the tool that long gets kMeasureTriesOfSpan spans' time, and the rate with the error
// of the stretches it had.
constexpr double kHostLateMs = 0.5;
// A read waits on USB for the chip's next packet (libftdi's bulk transfer), up to a latency
// timer: that much of a turn is the bus's, not a hold-up.
constexpr double kTurnLateMs = kFtdiLatencyTimerMs + kHostLateMs;
constexpr double kShortestStretchMs = 40;
constexpr double kMeasureTriesOfSpan = 10;
// A rate this far below what the probe predicts means the stream stalled while it was measured
// (a stall counts as time with no samples): the next longer sample is taken.
constexpr double kStalledRateShare = 0.97;
constexpr double kMsPerSecond = 1000.0;

}  // namespace

double SampleJitter(FtdiChip chip) {
  return IsHighSpeedChip(chip) ? 0.0 : kFt232rSampleJitter;
}

double SampleStretchMs(FtdiChip chip) {
  return IsHighSpeedChip(chip) ? 0.0 : kFt232rLongestStretchMs;
}

double FtdiTiming::LeastMeanMs() const {
  return pinRateHz > 0 ? kMsPerSecond / pinRateHz * (1 - measuringError) : 0;
}

int FtdiTiming::SamplesFor(double leastMs) const {
  // A hair below a whole count is that count.
  constexpr double kRounding = 1e-9;
  const double mean = LeastMeanMs();
  if (mean <= 0) return 1;
  const double samples = std::ceil(leastMs / mean + jitter - kRounding);
  return std::max(1, static_cast<int>(samples));
}

double FtdiBitbangDevice::MeasureRateHz(double spanMs, double& errorShare) {
  // The lines off throughout (the board unpowered): every sample is a safe end. The rate is
  // the readings that came back over the time they took, summed over stretches in which the
  // tool was never held up: a stretch ends where the loop went longer than kTurnLateMs
  // without a turn, or than what the chip had been given covers (the machine stopped the
  // tool, and the chip may have run dry, which would count as time without samples). Each stretch's
  // two ends are uncertain by a latency timer.
  const std::uint8_t pins = PinsOf(lines_);
  double countedMs = 0, uncertainMs = 0;
  std::int64_t counted = 0;
  double stretchAt = -1, lastAt = -1, turnAt = ClockMs();
  std::int64_t stretchCount = 0, lastCount = 0;
  std::int64_t ahead = 0;  // samples handed over whose readings had not come back
  const std::int64_t packet =
      IsHighSpeedChip(bus_->Chip()) ? kHighSpeedReadingsPerPacket : kFullSpeedReadingsPerPacket;
  const double giveUpAt = turnAt + kMeasureTriesOfSpan * spanMs;
  const auto closeStretch = [&] {
    if (stretchAt >= 0 && lastAt - stretchAt >= kShortestStretchMs) {
      countedMs += lastAt - stretchAt;
      counted += lastCount - stretchCount;
      uncertainMs += 2 * kArrivalUncertaintyMs;
    }
    stretchAt = -1;
  };
  // The stretch still open counts too: on a machine that never holds the tool up there is one
  // stretch, closed only when the span is reached.
  const auto timedMs = [&] { return countedMs + (stretchAt >= 0 ? lastAt - stretchAt : 0); };
  while (!vanished_ && timedMs() < spanMs) {
    if (pending_.size() < static_cast<std::size_t>(timing_.bufferSamples))
      Append(pins, true, timing_.bufferSamples);
    const std::int64_t before = read_;
    Pump();
    const double now = ClockMs();
    // A late turn matters only where the chip may have run dry: it had `ahead` samples whose
    // readings had not come back, of which up to a packet and a latency timer's worth may have
    // played unseen; the rest, at the rate counted so far, covers that long a turn.
    double coverMs = kTurnLateMs;
    const double seenMs = countedMs + (stretchAt >= 0 ? lastAt - stretchAt : 0);
    const std::int64_t seen = counted + (stretchAt >= 0 ? lastCount - stretchCount : 0);
    if (seenMs >= kShortestStretchMs && seen > 0) {
      const double periodMs = seenMs / static_cast<double>(seen);
      coverMs =
          std::max(coverMs, static_cast<double>(ahead - packet) * periodMs - kFtdiLatencyTimerMs);
    }
    if (now - turnAt > coverMs) closeStretch();
    turnAt = now;
    ahead = written_ - read_;
    if (now > giveUpAt) break;
    if (read_ == before) continue;
    if (stretchAt < 0) {
      stretchAt = now;
      stretchCount = read_;
    }
    lastAt = now;
    lastCount = read_;
  }
  closeStretch();
  pending_.clear();
  Drain();
  if (vanished_ || countedMs <= 0) return 0;
  errorShare = uncertainMs / countedMs;
  return static_cast<double>(counted) * kMsPerSecond / countedMs;
}

int FtdiBitbangDevice::MeasureAt(double meanMs, double factor, int fitSamples, FtdiTiming& into) {
  // The baud rate for the mean sample by the factor found so far, rounded down (to the slower
  // side). The probe's factor is rough (its span is short), so the rate is measured again at
  // the baud rate each measurement's own factor gives, while the aimed phase does not yet come
  // out in `fitSamples` samples.
  const auto baudFor = [meanMs](double perBaud) {
    return std::max(1, static_cast<int>(kMsPerSecond / meanMs / perBaud));
  };
  int baud = baudFor(factor);
  for (int pass = 0; pass < kMeasurePasses; ++pass) {
    const double predictedHz = factor * baud;
    if (!Check(bus_->SetBaudRate(baud))) return kBaudRefused;
    double measuring = 0;
    const double rateHz = MeasureRateHz(kMeasureSpanMs, measuring);
    if (rateHz <= 0) return kNotTimed;
    into.baud = baud;
    into.pinRateHz = rateHz;
    into.measuringError = measuring;
    const double mean = kMsPerSecond / rateHz;
    into.shortestMs = mean * (1 - into.jitter) * (1 - measuring);
    into.longestMs = mean * (1 + into.jitter) * (1 + measuring);
    if (rateHz < kStalledRateShare * predictedHz) return kStalled;
    if (fitSamples <= 0 || into.SamplesFor(kAimedPhaseMs) <= fitSamples) break;
    baud = std::min(baud - 1, baudFor(rateHz / baud));
  }
  return kTimed;
}

bool FtdiBitbangDevice::MeasureTiming(bool shortSteps, std::string& error) {
  FtdiBus& b = *bus_;
  const auto fail = [&](int outcome) {
    if (outcome == kBaudRefused) {
      error = "ftdi_set_baudrate: " + (vanished_ ? cause_ : b.ErrorText());
    } else {
      error =
          std::string("measuring the pin rate: ") +
          (vanished_             ? cause_
           : outcome == kStalled ? "the adapter's readings came back slower than its pins "
                                   "went, even at the slowest rate"
                                 : "the machine held the tool up too often to time the samples");
    }
    return false;
  };
  if (!Check(b.SetBaudRate(kProbeBaud))) return fail(kBaudRefused);
  double probeError = 0;
  const double probeHz = MeasureRateHz(kProbeSpanMs, probeError);
  if (probeHz <= 0) return fail(kNotTimed);
  const double factor = probeHz / kProbeBaud;
  chip_ = b.Chip();
  timing_.jitter = SampleJitter(chip_);
  timing_.stretchMs = SampleStretchMs(chip_);
  const bool highSpeed = IsHighSpeedChip(chip_);
  const double frameMs = highSpeed ? kHighSpeedFrameMs : kFullSpeedFrameMs;
  const int packet = highSpeed ? kHighSpeedReadingsPerPacket : kFullSpeedReadingsPerPacket;
  // The measuring error the aims allow for: each end of the span uncertain by a latency timer.
  const double error0 = 2 * kArrivalUncertaintyMs / kMeasureSpanMs;
  for (std::size_t aim = 0;; ++aim) {
    // The mean sample at which the aimed phase, less the jitter and the measuring error, comes
    // out in its samples.
    const int samples = kAimedSamplesPerPhase[aim];
    const double meanMs = kAimedPhaseMs * kAimMargin / ((samples - timing_.jitter) * (1 - error0));
    const bool last = aim + 1 == std::size(kAimedSamplesPerPhase);
    const double carried = frameMs / meanMs + packet + kPhasesInOnePiece * samples;
    if (!last && carried > timing_.bufferSamples) continue;
    const int outcome = MeasureAt(meanMs, factor, samples, timing_);
    // A stalled stream makes the samples look longer than they are: never taken as the rate.
    if (outcome == kStalled && !last) continue;
    if (outcome != kTimed) return fail(outcome);
    break;
  }
  active_ = &timing_;
  if (!shortSteps) return true;
  // Runs of short steps (phases of one sample each, or of a few on an exact clock): the
  // longest stretch that goes in one piece is a 1 bit's DTR off, three steps at the most (two
  // in a fast bit), so the buffer carries a faster stream. Aimed at the share of that rate that
  // leaves the tool its turn between taking a packet and writing the chunk it made room for; not
  // taken where it stalls or is no faster.
  short_ = timing_;
  const double fastest = (timing_.bufferSamples - packet - kPhasesInOnePiece) / frameMs;
  double meanMs = 1.0 / (kShortStreamShare * fastest);
  // A chip whose pins cannot go that fast (the aim can pass the H series' pin clock) streams
  // slower than asked, which reads as a stall: aimed at half the rate again.
  int outcome = kStalled;
  for (int tries = 0; tries < kShortAimTries && outcome == kStalled; ++tries, meanMs *= 2) {
    outcome = MeasureAt(meanMs, factor, 0, short_);
  }
  if (outcome == kBaudRefused || vanished_) return fail(outcome);
  const bool faster = outcome == kTimed && short_.pinRateHz > timing_.pinRateHz;
  if (!faster) short_ = {};
  shortStepMs_ = short_.shortestMs;
  if (faster && short_.jitter == 0) {
    // An exact clock needs no step of one sample: a step plays at this rate as long as a 1
    // bit's DTR-off stretch of such steps still goes in one piece beside a frame's worth of
    // samples on their way and a packet's worth of readings being gathered.
    const double carried = frameMs * short_.pinRateHz / kMsPerSecond + packet;
    const int samples = static_cast<int>((short_.bufferSamples - carried) / kPhasesInOnePiece);
    shortStepMs_ = std::max(1, samples) * short_.LeastMeanMs();
  }
  // Back to the rate of the run's long steps, where every run starts.
  if (!Check(b.SetBaudRate(timing_.baud))) return fail(kBaudRefused);
  return true;
}

}  // namespace quobin
