#include "serial/ftdi_bitbang_device.h"

#include <algorithm>
#include <functional>

#include "serial/clock.h"

namespace quobin {

namespace {

// A chunk shorter than this waits for more room, unless it is all there is to write: fewer,
// fuller writes, each of which costs a USB transfer.
constexpr int kLeastChunkSamples = 16;
// The chip always returns the readings of what it was given; none for this long while some
// are due means it has gone without saying so.
constexpr double kReadingsLostMs = 2000;

}  // namespace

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
  if (!device->Check(b.SetLatencyTimer(kFtdiLatencyTimerMs)))
    return failed("ftdi_set_latency_timer");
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

void FtdiBitbangDevice::UseTiming(const FtdiTiming& timing) {
  if (active_ == &timing || vanished_) return;
  // Everything queued plays at the rate it was laid out for; the pins hold meanwhile, with
  // DTR on (where every call leaves them).
  Drain();
  if (!Check(bus_->SetBaudRate(timing.baud))) return;
  active_ = &timing;
}

}  // namespace quobin
