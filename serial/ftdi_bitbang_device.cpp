#include "serial/ftdi_bitbang_device.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

#include "chip/board_wiring.h"
#include "serial/clock.h"

namespace quobin {

namespace {

// The latency timer: how long the chip holds back a read-back packet that is not full. Its
// default of 16 ms would stall every partial read-back; 1 ms is its least.
constexpr std::uint8_t kLatencyTimerMs = 1;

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
constexpr double kArrivalUncertaintyMs = kLatencyTimerMs;
// A turn of the measuring loop later than this means the machine held the tool up; only
// stretches without one, each at least kShortestStretchMs, are counted. A machine that never
// leaves the tool that long gets kMeasureTriesOfSpan spans' time, and the rate with the error
// of the stretches it had.
constexpr double kHostLateMs = 0.5;
// A read waits on USB for the chip's next packet (libftdi's bulk transfer), up to a latency
// timer: that much of a turn is the bus's, not a hold-up.
constexpr double kTurnLateMs = kLatencyTimerMs + kHostLateMs;
constexpr double kShortestStretchMs = 40;
constexpr double kMeasureTriesOfSpan = 10;
// A rate this far below what the probe predicts means the stream stalled while it was measured
// (a stall counts as time with no samples): the next longer sample is taken.
constexpr double kStalledRateShare = 0.97;
// A chunk shorter than this waits for more room, unless it is all there is to write: fewer,
// fuller writes, each of which costs a USB transfer.
constexpr int kLeastChunkSamples = 16;
// The chip always returns the readings of what it was given; none for this long while some
// are due means it has gone without saying so.
constexpr double kReadingsLostMs = 2000;
constexpr double kMsPerSecond = 1000.0;
constexpr int kPins = 8;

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

std::string FtdiPinMapError(const FtdiPinMap& map) {
  const std::pair<const char*, FtdiLine> lines[] = {
      {"txd", map.txd}, {"rts", map.rts}, {"cts", map.cts}, {"dtr", map.dtr}};
  for (const auto& [name, line] : lines) {
    if (line.pin < 0 || line.pin >= kPins)
      return std::string(name) + " on D" + std::to_string(line.pin) +
             ": the chip's pins are D0 to D7";
  }
  for (std::size_t i = 0; i < std::size(lines); ++i) {
    for (std::size_t k = i + 1; k < std::size(lines); ++k) {
      if (lines[i].second.pin == lines[k].second.pin)
        return std::string(lines[i].first) + " and " + lines[k].first + " both on D" +
               std::to_string(lines[i].second.pin);
    }
  }
  return {};
}

bool ParseFtdiPinMap(std::string_view text, FtdiPinMap& map, std::string& error) {
  FtdiPinMap parsed = map;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view entry = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    const std::size_t equals = entry.find('=');
    const std::string_view name = entry.substr(0, equals);
    FtdiLine* line = name == "txd"   ? &parsed.txd
                     : name == "rts" ? &parsed.rts
                     : name == "cts" ? &parsed.cts
                     : name == "dtr" ? &parsed.dtr
                                     : nullptr;
    std::string_view pin = equals == std::string_view::npos ? "" : entry.substr(equals + 1);
    const bool inverted = !pin.empty() && pin.front() == '~';
    if (inverted) pin.remove_prefix(1);
    if (!pin.empty() && (pin.front() == 'D' || pin.front() == 'd')) pin.remove_prefix(1);
    const bool digits =
        !pin.empty() && pin.size() <= 2 &&
        std::all_of(pin.begin(), pin.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (line == nullptr || !digits) {
      error = "\"" + std::string(entry) +
              "\": each entry is LINE=PIN, LINE one of txd, rts, cts, dtr, PIN D0 to D7 with a "
              "leading ~ when the line's on is a low pin";
      return false;
    }
    *line = {std::stoi(std::string(pin)), inverted};
  }
  error = FtdiPinMapError(parsed);
  if (!error.empty()) return false;
  map = parsed;
  return true;
}

std::string FtdiPinMapText(const FtdiPinMap& map) {
  const auto entry = [](const char* name, const FtdiLine& line) {
    return std::string(name) + "=" + (line.onIsLow ? "~" : "") + "D" + std::to_string(line.pin);
  };
  return entry("txd", map.txd) + "," + entry("rts", map.rts) + "," + entry("cts", map.cts) + "," +
         entry("dtr", map.dtr);
}

FtdiBitbangDevice::FtdiBitbangDevice(std::unique_ptr<FtdiBus> bus, const FtdiPinMap& map)
    : bus_(std::move(bus)), map_(map) {}

std::unique_ptr<FtdiBitbangDevice> FtdiBitbangDevice::Open(std::unique_ptr<FtdiBus> bus,
                                                           const FtdiPinMap& map,
                                                           std::string& error, bool shortSteps) {
  error = FtdiPinMapError(map);
  if (!error.empty()) {
    bus->Close();
    return nullptr;
  }
  std::unique_ptr<FtdiBitbangDevice> device(new FtdiBitbangDevice(std::move(bus), map));
  FtdiBus& b = *device->bus_;
  const std::uint8_t outputs =
      static_cast<std::uint8_t>((1u << map.txd.pin) | (1u << map.rts.pin) | (1u << map.dtr.pin));
  device->timing_.bufferSamples = b.ReadBufferBytes();
  device->buffer_.resize(static_cast<std::size_t>(std::max(1, b.ReadBufferBytes())));
  const auto failed = [&](const char* call) {
    error = std::string(call) + ": " + b.ErrorText();
    b.Close();
    return nullptr;
  };
  if (!device->Check(b.SetBitMode(outputs, FtdiBitMode::SynchronousBang)))
    return failed("ftdi_set_bitmode");
  if (!device->Check(b.SetLatencyTimer(kLatencyTimerMs))) return failed("ftdi_set_latency_timer");
  if (!device->Check(b.Purge())) return failed("ftdi_tcioflush");
  if (!device->MeasureTiming(shortSteps, error)) {
    b.Close();
    return nullptr;
  }
  return device;
}

FtdiBitbangDevice::~FtdiBitbangDevice() {
  Drain();
  bus_->Close();
}

bool FtdiBitbangDevice::ApplySettings(const LineSettings& settings) {
  settings_ = settings;
  return true;
}

std::uint8_t FtdiBitbangDevice::PinsOf(const LineState& lines) const {
  const auto level = [](const FtdiLine& line, bool on) {
    const bool high = on != line.onIsLow;
    return static_cast<std::uint8_t>(high ? 1u << line.pin : 0u);
  };
  return static_cast<std::uint8_t>(level(map_.txd, lines.brk) | level(map_.rts, lines.rts) |
                                   level(map_.dtr, lines.dtr));
}

bool FtdiBitbangDevice::CtsOn(std::uint8_t pins) const {
  const bool high = (pins >> map_.cts.pin & 1u) != 0;
  return high != map_.cts.onIsLow;
}

bool FtdiBitbangDevice::Check(int result) {
  if (result >= 0) return true;
  if (!vanished_) {
    vanished_ = true;
    cause_ = bus_->ErrorText();
    if (cause_.empty()) cause_ = "libftdi error " + std::to_string(result);
  }
  return false;
}

void FtdiBitbangDevice::Append(std::uint8_t pins, bool safe, int count) {
  for (int i = 0; i < count; ++i) pending_.push_back({pins, safe});
}

bool FtdiBitbangDevice::Pump() {
  if (vanished_) return false;
  bool moved = false;
  const std::int64_t due = written_ - read_;
  if (due > 0) {
    const int got = bus_->Read({buffer_.data(), static_cast<std::size_t>(due)});
    if (!Check(got)) return false;
    for (int i = 0; i < got; ++i, ++read_) {
      while (!wanted_.empty() && wanted_.front() == read_) {
        readings_.push_back(CtsOn(buffer_[static_cast<std::size_t>(i)]));
        wanted_.pop_front();
      }
    }
    moved = got > 0;
  }
  // Never more readings outstanding than the chip buffers: it then always has room for the
  // next one and never stops for want of it, only for want of data, and that only at the end
  // of a chunk.
  const std::int64_t room = timing_.bufferSamples - (written_ - read_);
  std::size_t chunk = 0;
  const std::size_t limit = std::min<std::size_t>(pending_.size(), static_cast<std::size_t>(room));
  for (std::size_t i = limit; i > 0; --i) {
    if (pending_[i - 1].safe) {
      chunk = i;
      break;
    }
  }
  // A stretch with no safe end within the whole buffer cannot go in one piece; the steps of a
  // run never make one (a 1 bit keeps DTR off three phases), so it goes as it fits.
  if (chunk == 0 && written_ == read_ && !pending_.empty() &&
      static_cast<std::int64_t>(pending_.size()) > room) {
    chunk = limit;
  }
  bool allThere = true;
  for (std::size_t i = chunk; i < pending_.size(); ++i) {
    if (pending_[i].safe) {
      allThere = false;
      break;
    }
  }
  const bool roomGrows = written_ > read_;
  if (chunk == 0 || (static_cast<int>(chunk) < kLeastChunkSamples && !allThere && roomGrows))
    return moved;
  std::vector<std::uint8_t> out;
  out.reserve(chunk);
  for (std::size_t i = 0; i < chunk; ++i) out.push_back(pending_[i].pins);
  const int taken = bus_->Write(out);
  if (!Check(taken)) return false;
  pending_.erase(pending_.begin(), pending_.begin() + taken);
  written_ += taken;
  return moved || taken > 0;
}

void FtdiBitbangDevice::PumpUntil(const std::function<bool()>& done) {
  double since = ClockMs();
  while (!vanished_ && !done()) {
    if (Pump()) {
      since = ClockMs();
    } else if (ClockMs() - since > kReadingsLostMs) {
      vanished_ = true;
      cause_ = "the adapter stopped returning its pins' readings";
    }
  }
}

void FtdiBitbangDevice::WriteSafe() {
  PumpUntil([this] {
    return std::none_of(pending_.begin(), pending_.end(), [](const Sample& s) { return s.safe; });
  });
}

void FtdiBitbangDevice::Drain() {
  if (!pending_.empty()) pending_.back().safe = true;  // the state holds until the next call
  PumpUntil([this] { return pending_.empty() && read_ >= written_; });
}

void FtdiBitbangDevice::Flush(Run& run) {
  if (!run.open) return;
  Append(run.pins, run.safe, SamplesFor(run.leastMs));
  // The reading of a sample is the pins just before it took effect: the end of the run is
  // read by the next sample.
  for (int i = 0; i < run.reads; ++i)
    wanted_.push_back(written_ + static_cast<std::int64_t>(pending_.size()));
  run.open = false;
}

void FtdiBitbangDevice::Queue(std::span<const LineStep> steps) {
  if (vanished_) return;
  // A call with a longer step than one sample at the short steps' rate, where a stall would
  // do harm (DTR off), plays at the rate of the long ones, which the buffer carries with such
  // stretches in one piece; one whose timed steps each fit in such a sample plays at the short
  // steps' rate. A call of steps that ask no time (the lines set and held), or whose long steps
  // are all safe (a wait with DTR on), plays at either: it stays at the rate in use, as a
  // change costs the device a pause. The rate changes only where what is queued so far ends
  // with DTR on, so that the pause for the change never falls where DTR is off.
  const double shortMs = short_.pinRateHz > 0 ? shortStepMs_ : 0;
  const auto safe = [](const LineStep& s) { return s.lines.dtr || s.mayStall; };
  const bool longAtRisk = std::any_of(steps.begin(), steps.end(), [&](const LineStep& s) {
    return s.leastMs > shortMs && !safe(s);
  });
  const bool timedShort = std::any_of(steps.begin(), steps.end(), [&](const LineStep& s) {
    return s.leastMs > 0 && s.leastMs <= shortMs;
  });
  const bool tailSafe = pending_.empty() || pending_.back().safe;
  if (tailSafe && longAtRisk) {
    UseTiming(timing_);
  } else if (tailSafe && timedShort) {
    UseTiming(short_);
  }
  // Steps that leave the pins as they are (a 0 bit's clock back and recovery, with DTR on
  // throughout) are one stretch on the lines: played as one run, the jitter is paid once. A
  // reading asked at the end of one of them is taken at the end of the run: the chip moves
  // MISO only at an edge of SCK, and there is none inside it.
  Run run;
  for (const LineStep& step : steps) {
    const std::uint8_t pins = PinsOf(step.lines);
    const bool stepSafe = safe(step);
    if (run.open && run.pins == pins && run.safe == stepSafe) {
      run.leastMs += step.leastMs;
    } else {
      Flush(run);
      run = {pins, stepSafe, step.leastMs, 0, true};
    }
    lines_ = step.lines;
    if (step.readCts) ++run.reads;
  }
  Flush(run);
  WriteSafe();
}

std::vector<bool> FtdiBitbangDevice::Collect() {
  std::vector<bool> readings = Readings(readings_.size() + wanted_.size());
  Drain();
  if (vanished_) readings.clear();
  return readings;
}

std::vector<bool> FtdiBitbangDevice::Readings(std::size_t count) {
  count = std::min(count, readings_.size() + wanted_.size());
  // The last of them, at the very end of what is queued, is taken by one more sample of the
  // same state.
  if (count > readings_.size() && wanted_[count - readings_.size() - 1] >=
                                      written_ + static_cast<std::int64_t>(pending_.size()))
    Append(PinsOf(lines_), true, 1);
  if (!pending_.empty()) pending_.back().safe = true;  // the state holds until the next call
  PumpUntil([this, count] { return readings_.size() >= count; });
  if (vanished_) {
    wanted_.clear();
    readings_.clear();
    return {};
  }
  const auto end = readings_.begin() + static_cast<std::ptrdiff_t>(count);
  std::vector<bool> first(readings_.begin(), end);
  readings_.erase(readings_.begin(), end);
  return first;
}

void FtdiBitbangDevice::LineCall(const LineState& lines) {
  if (vanished_) return;
  lines_ = lines;
  Append(PinsOf(lines_), true, 1);
  Drain();
}

void FtdiBitbangDevice::SetDtr(bool on) {
  LineState lines = lines_;
  lines.dtr = on;
  LineCall(lines);
}

void FtdiBitbangDevice::SetRts(bool on) {
  LineState lines = lines_;
  lines.rts = on;
  LineCall(lines);
}

void FtdiBitbangDevice::SetBreak(bool on) {
  LineState lines = lines_;
  lines.brk = on;
  LineCall(lines);
}

bool FtdiBitbangDevice::ReadCts() {
  if (vanished_) return false;
  Drain();
  // One more sample of the pins as they stand: its reading is them now.
  const std::size_t before = readings_.size();
  wanted_.push_back(written_);
  Append(PinsOf(lines_), true, 1);
  Drain();
  if (readings_.size() <= before) return false;
  const bool on = readings_.back();
  readings_.pop_back();
  return on;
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
      coverMs = std::max(coverMs, static_cast<double>(ahead - packet) * periodMs - kLatencyTimerMs);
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

void FtdiBitbangDevice::UseTiming(const FtdiTiming& timing) {
  if (active_ == &timing || vanished_) return;
  // Everything queued plays at the rate it was laid out for; the pins hold meanwhile, with
  // DTR on (where every call leaves them).
  Drain();
  if (!Check(bus_->SetBaudRate(timing.baud))) return;
  active_ = &timing;
}

}  // namespace quobin
