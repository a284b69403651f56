#include "sim/ft232r_model.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <thread>
#include <utility>

#include "serial/clock.h"

namespace quobin::sim {

namespace {

constexpr double kMsPerSecond = 1000.0;
constexpr int kPins = 8;
constexpr double kNever = std::numeric_limits<double>::infinity();

// libftdi's codes and texts for the arguments it refuses.
constexpr int kFtdiBadArgument = -1;
constexpr const char* kSillyBaudText = "Silly baudrate <= 0.";
constexpr const char* kLatencyRangeText = "latency out of range. Only valid for 1-255";
// Not libftdi's: the model plays the pins only; UART data is not part of it.
constexpr const char* kNoUartText = "the model sends no UART data: set synchronous bit-bang first";

}  // namespace

FtdiChipFacts FtdiChipFactsOf(FtdiChip chip) {
  FtdiChipFacts facts;
  facts.chip = chip;
  if (!IsHighSpeedChip(chip)) return facts;  // the FT232R's figures (and the older chips')
  const int buffer = chip == FtdiChip::FT232H    ? kFt232hBufferBytes
                     : chip == FtdiChip::FT2232H ? kFt2232hBufferBytes
                                                 : kFt4232hBufferBytes;
  facts.writeBufferBytes = facts.readBufferBytes = buffer;
  facts.readingsPerPacket = kFtdiHighSpeedReadingsPerPacket;
  facts.usbRoundTripMs = kHighSpeedRoundTripMs;
  facts.maxPinRateHz = kHSeriesMaxPinRateHz;
  facts.exactClock = true;
  facts.channels = chip == FtdiChip::FT232H ? 1 : chip == FtdiChip::FT2232H ? 2 : 4;
  return facts;
}

bool FtdiChipOfName(std::string_view name, FtdiChip& chip) {
  for (FtdiChip c : {FtdiChip::FT232R, FtdiChip::FT232H, FtdiChip::FT2232H, FtdiChip::FT4232H}) {
    std::string lower = FtdiChipName(c);
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (name == lower) {
      chip = c;
      return true;
    }
  }
  return false;
}

Ft232rModel::Ft232rModel(std::shared_ptr<Board> board, const Ft232rOptions& options)
    : board_(std::move(board)),
      options_(options),
      facts_(FtdiChipFactsOf(options.chip)),
      draws_(options.seed) {
  if (options_.usbRoundTripMs < 0) options_.usbRoundTripMs = facts_.usbRoundTripMs;
}

bool Ft232rModel::Unavailable() {
  return vanished_ || closed_;
}

int Ft232rModel::Fail(int code, const std::string& text) {
  error_ = text;
  return code;
}

double Ft232rModel::PinRateHz() const {
  return std::min(baud_ * options_.pinRatePerBaud, facts_.maxPinRateHz);
}

double Ft232rModel::PeriodMs() const {
  return kMsPerSecond / PinRateHz();
}

double Ft232rModel::NextEdgeMs(double startMs) {
  const double period = PeriodMs();
  if (startMs != clockFreeMs_ || played_.samples == 0) {
    // After a stall the chip starts on the byte at once, and the grid with it.
    gridFromMs_ = startMs;
    gridEdges_ = 0;
  }
  ++gridEdges_;
  lastStretched_ = false;
  const double onGrid = gridFromMs_ + static_cast<double>(gridEdges_) * period;
  // The H series' clock, and the FT232R's at divisor 1, are exact.
  if (facts_.exactClock || PinRateHz() >= facts_.maxPinRateHz) return onGrid;
  if (!options_.erratum) {
    const double off = options_.jitterShare * (draws_.Share() - 0.5) * period;
    return std::max(onGrid + off, startMs);
  }
  // The erratum: never shorter than the period, now and then stretched. The divided clock
  // keeps no grid against the USB clock, so each sample counts from where the last one ended.
  if (draws_.Share() < options_.stretchShare) {
    lastStretched_ = true;
    const double longest = std::max(options_.longestStretchMs, period);
    return startMs + period + draws_.Share() * (longest - period);
  }
  return startMs + period * (1 + options_.jitterShare * draws_.Share());
}

bool Ft232rModel::PinHigh(int pin) const {
  // An input pin that nothing drives sits high on the chip's internal pull-up.
  if (((mask_ >> pin) & 1) == 0) return true;
  return ((pins_ >> pin) & 1) != 0;
}

bool Ft232rModel::LineOn(const FtdiLine& line) const {
  return PinHigh(line.pin) != line.onIsLow;
}

bool Ft232rModel::LineOnIn(const FtdiLine& line, std::uint8_t pins) const {
  const bool high = ((mask_ >> line.pin) & 1) == 0 || ((pins >> line.pin) & 1) != 0;
  return high != line.onIsLow;
}

std::uint8_t Ft232rModel::PinsAt(double t) {
  std::uint8_t value = 0;
  for (int pin = 0; pin < kPins; ++pin) {
    // Output pins read what they drive. The cable's receivers give RXD, DSR, DCD and RI at
    // their idle level (mark, off: high at the chip), CTS as the board drives it.
    bool high = PinHigh(pin);
    const FtdiLine& cts = options_.pins.cts;
    if (pin == cts.pin && ((mask_ >> pin) & 1) == 0) high = board_->ReadCts(t) != cts.onIsLow;
    if (high) value |= static_cast<std::uint8_t>(1u << pin);
  }
  return value;
}

void Ft232rModel::DriveLines(double t) {
  const bool dtr = LineOn(options_.pins.dtr);
  const bool rts = LineOn(options_.pins.rts);
  const bool brk = LineOn(options_.pins.txd);
  // A board powered up in the same sample finds RES already held and SCK where it will stay;
  // one powered down loses its supply before the other lines move.
  const bool powerFirst = rtsOn_ && !rts;
  if (powerFirst) board_->SetRts(rtsOn_ = rts, t);
  if (dtr != dtrOn_) board_->SetDtr(dtrOn_ = dtr, t);
  if (brk != breakOn_) board_->SetBreak(breakOn_ = brk, t);
  if (rts != rtsOn_) board_->SetRts(rtsOn_ = rts, t);
}

void Ft232rModel::LinesOff(double t) {
  if (rtsOn_) board_->SetRts(rtsOn_ = false, t);
  if (dtrOn_) board_->SetDtr(dtrOn_ = false, t);
  if (breakOn_) board_->SetBreak(breakOn_ = false, t);
}

void Ft232rModel::SendPackets(double t) {
  const double latency = latencyMs_;
  for (;;) {
    const double entry = entered_ < readings_.size() ? readings_[entered_].playedMs : kNever;
    const double tick = timerFromMs_ + latency;
    if (entry > t && tick > t) return;
    if (entry <= tick) {
      // A reading whose sample has played joins the packet being filled; a full one goes.
      ++entered_;
      if (entered_ - sent_ == static_cast<std::size_t>(facts_.readingsPerPacket)) {
        sent_ = entered_;
        timerFromMs_ = entry;
      }
      continue;
    }
    // The latency timer ran out: what has played goes as a short packet (or the status bytes
    // alone), and the timer starts again.
    sent_ = entered_;
    timerFromMs_ = tick;
    if (entered_ == readings_.size() && tick + latency <= t) {
      timerFromMs_ += std::floor((t - tick) / latency) * latency;  // idle: status packets only
    }
  }
}

void Ft232rModel::PlaySample(double startMs) {
  const Pending byte = queue_.front();
  queue_.pop_front();
  if (played_.samples > 0) {
    if (startMs == clockFreeMs_) {
      played_.shortestMs = std::min(played_.shortestMs, lastLengthMs_);
      played_.longestMs = std::max(played_.longestMs, lastLengthMs_);
    } else {
      ++played_.stalls;
      played_.longestStallMs = std::max(played_.longestStallMs, startMs - clockFreeMs_);
      if (rtsOn_ && !dtrOn_) ++played_.stallsWithDtrOff;
    }
  }
  const double end = NextEdgeMs(startMs);
  const double length = end - startMs;
  if (lastStretched_) {
    ++played_.stretched;
    // The pins this byte sets hold for the stretched sample: DTR as the byte leaves it.
    const bool dtrOffPowered =
        LineOnIn(options_.pins.rts, byte.value) && !LineOnIn(options_.pins.dtr, byte.value);
    if (dtrOffPowered) {
      ++played_.stretchedWithDtrOff;
      played_.longestStretchWithDtrOffMs = std::max(played_.longestStretchWithDtrOffMs, length);
    }
  }
  readings_.push_back({PinsAt(startMs), end});  // the pins just before this byte
  if (((byte.value ^ pins_) & mask_) != 0) {
    if (runFromMs_ >= 0)
      played_.shortestRunMs = std::min(played_.shortestRunMs, startMs - runFromMs_);
    runFromMs_ = startMs;
  }
  pins_ = byte.value;
  DriveLines(startMs);
  lastLengthMs_ = length;
  clockFreeMs_ = end;
  ++played_.samples;
}

void Ft232rModel::Advance(double t) {
  while (bitBang_ && !queue_.empty() &&
         readings_.size() < static_cast<std::size_t>(facts_.readBufferBytes)) {
    const double start = std::max({queue_.front().arrivesMs, clockFreeMs_, roomFromMs_});
    if (start > t) break;
    SendPackets(start);
    PlaySample(start);
  }
  SendPackets(t);
}

void Ft232rModel::Vanish(double t) {
  queue_.clear();
  LinesOff(t);
  bitBang_ = false;
  vanished_ = true;
}

int Ft232rModel::SetBitMode(std::uint8_t outputMask, FtdiBitMode mode) {
  if (Unavailable()) return Fail(kFtdiDeviceUnavailable, kFtdiDeviceUnavailableText);
  const double now = ClockMs();
  Advance(now);
  if (mode == FtdiBitMode::SynchronousBang) {
    bitBang_ = true;
    bitModeReset_ = false;
    mask_ = outputMask;
    DriveLines(now);
  } else {
    // Back to the UART: what waits to be clocked is dropped and the lines go to its idle.
    bitBang_ = false;
    bitModeReset_ = true;
    mask_ = 0;
    queue_.clear();
    LinesOff(now);
  }
  return 0;
}

int Ft232rModel::SetBaudRate(int baud) {
  if (Unavailable()) return Fail(kFtdiDeviceUnavailable, kFtdiDeviceUnavailableText);
  if (baud <= 0) return Fail(kFtdiBadArgument, kSillyBaudText);
  Advance(ClockMs());
  baud_ = baud;
  return 0;
}

int Ft232rModel::SetLatencyTimer(std::uint8_t ms) {
  if (Unavailable()) return Fail(kFtdiDeviceUnavailable, kFtdiDeviceUnavailableText);
  if (ms < 1) return Fail(kFtdiBadArgument, kLatencyRangeText);
  Advance(ClockMs());
  latencyMs_ = ms;
  return 0;
}

int Ft232rModel::Purge() {
  if (Unavailable()) return Fail(kFtdiDeviceUnavailable, kFtdiDeviceUnavailableText);
  Advance(ClockMs());
  queue_.clear();
  readings_.clear();
  entered_ = sent_ = 0;
  return 0;
}

int Ft232rModel::Write(std::span<const std::uint8_t> bytes) {
  if (Unavailable()) return Fail(kFtdiDeviceUnavailable, kFtdiDeviceUnavailableText);
  const double now = ClockMs();
  Advance(now);
  if (!bitBang_) return Fail(kFtdiBadArgument, kNoUartText);
  const std::size_t room = static_cast<std::size_t>(facts_.writeBufferBytes) - queue_.size();
  const std::size_t take = std::min(bytes.size(), room);
  if (vanishAfterBytes_ >= 0 && taken_ + static_cast<long>(take) > vanishAfterBytes_) {
    Vanish(now);
    return Fail(kFtdiDeviceUnavailable, kFtdiDeviceUnavailableText);
  }
  double arrives = now + options_.usbRoundTripMs;
  if (options_.channelsInTurn > 1) {
    // The link serves the channels in turn: this one's microframes come every N of them.
    const double turn = options_.channelsInTurn * facts_.usbRoundTripMs;
    const double offset = (options_.channel - 1) * facts_.usbRoundTripMs;
    arrives = offset + std::ceil((arrives - offset) / turn) * turn;
  }
  for (std::size_t i = 0; i < take; ++i) queue_.push_back({bytes[i], arrives});
  taken_ += static_cast<long>(take);
  return static_cast<int>(take);
}

double Ft232rModel::NextPacketMs(double t) const {
  const double tick = timerFromMs_ + latencyMs_;
  // A full packet once the readings still missing from it have played, if the chip has the
  // bytes for them.
  const std::size_t gathering = readings_.size() - sent_;
  const std::size_t missing =
      static_cast<std::size_t>(facts_.readingsPerPacket) -
      std::min(gathering, static_cast<std::size_t>(facts_.readingsPerPacket));
  if (bitBang_ && queue_.size() >= missing)
    return std::min(tick, std::max(t, clockFreeMs_) + static_cast<double>(missing) * PeriodMs());
  return tick;
}

int Ft232rModel::Read(std::span<std::uint8_t> bytes) {
  if (Unavailable()) return Fail(kFtdiDeviceUnavailable, kFtdiDeviceUnavailableText);
  double now = ClockMs();
  Advance(now);
  if (options_.blockingReads && sent_ == 0) {
    // Nothing to return: the transfer waits for the chip's next packet, never longer than
    // the latency timer.
    const double waitMs = std::min(NextPacketMs(now) - now, static_cast<double>(latencyMs_));
    if (waitMs > 0) std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(waitMs));
    now = ClockMs();
    Advance(now);
  }
  const std::size_t n = std::min(bytes.size(), sent_);
  // A chip stalled on a full transmit buffer clocks on from the moment the host makes room.
  if (n > 0 && readings_.size() >= static_cast<std::size_t>(facts_.readBufferBytes)) {
    roomFromMs_ = std::max(roomFromMs_, now);
  }
  for (std::size_t i = 0; i < n; ++i) bytes[i] = readings_[i].value;
  readings_.erase(readings_.begin(), readings_.begin() + static_cast<std::ptrdiff_t>(n));
  sent_ -= n;
  entered_ -= n;
  return static_cast<int>(n);
}

int Ft232rModel::ReadPins(std::uint8_t& pins) {
  if (Unavailable()) return Fail(kFtdiDeviceUnavailable, kFtdiDeviceUnavailableText);
  const double now = ClockMs();
  Advance(now);
  pins = PinsAt(now);
  return 0;
}

void Ft232rModel::Close() {
  if (closed_) return;
  closed_ = true;
  if (vanished_) return;
  const double now = ClockMs();
  Advance(now);
  // ftdi_usb_close in the auto-detach-and-reattach mode: the UART back, the lines at its
  // idle, the kernel's serial driver bound again.
  bitBang_ = false;
  bitModeReset_ = true;
  queue_.clear();
  LinesOff(now);
}

}  // namespace quobin::sim
