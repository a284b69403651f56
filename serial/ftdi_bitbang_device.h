// The serial port's modem lines played by an FTDI chip in synchronous bit-bang mode: the lines
// sit on the chip's pins (FtdiPinMap), and the programming sequence hands whole instructions and
// pulse trains over as runs of line states (serial/line_sequence.h), which the chip clocks out
// on its own baud-rate clock, so that the PC's scheduler and the USB latency time no line
// change. Only the stalls between the chunks the device writes are the tool's, and each chunk
// ends where DTR is on (RES held, SCK still), where the chip waits safely.
//
// Byte I/O has no meaning in bit-bang mode: the UART is off. SendByte sends nothing, ReadByte
// returns -1 at once, InputCount is 0, Purge drops nothing (what is queued is the programming
// sequence's own line states). The line settings are kept and reported as set.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "serial/ftdi_bus.h"
#include "serial/ftdi_pin_map.h"
#include "serial/line_sequence.h"
#include "serial/serial_device.h"

namespace quobin {

// How much one bit-bang sample may differ from the mean period, as a share of it. FTDI's note
// on the FT232R's bit-bang timing says its sample lengths jitter unless the baud divisor is 1
// (a rate far too fast for a run) but gives no figure: an eighth either way is taken, as the
// chip's model takes it. The FT232H's samples do not jitter. A chip this tool does not know is
// taken to jitter as the FT232R does.
//
// The pins' clock is the chip's crystal divided down, so the jitter does not add up: each edge
// stands near where the mean rate puts it, and a run of n samples falls short of n mean ones by
// no more than one sample may (n - j periods at the least, j the share above).
inline constexpr double kFt232rSampleJitter = 0.125;
double SampleJitter(FtdiChip chip);
// The FT232R's bit-bang erratum (shared by the BM and FT2232C/D chips; fixed from the
// FT2232H/FT4232H on): its divided pin clock is not synchronised to the USB clock, so samples
// now and then stretch; users report widths up to about 1 ms (one user's scope at 1000 baud
// set: 60 us to 1 ms where all should have been alike). FTDI gives no figure. The longest
// stretch a chip's sample may have, as a sample's whole length: 0 for the H series.
inline constexpr double kFt232rLongestStretchMs = 1.0;
double SampleStretchMs(FtdiChip chip);
// The latency timer the device sets: how long the chip holds back a read-back packet that is
// not full. Its default of 16 ms would stall every partial read-back; 1 ms is its least.
inline constexpr std::uint8_t kFtdiLatencyTimerMs = 1;

// What the device measured when it opened: the pins' effective rate at the baud rate it set,
// and from it and the chip's jitter the shortest and longest a sample can be. Each step of a
// run of line states lasts as many samples as it takes for the shortest such run to reach its
// least time.
struct FtdiTiming {
  int baud = 0;               // the rate asked of ftdi_set_baudrate
  double pinRateHz = 0;       // samples a second, measured
  double measuringError = 0;  // the share by which the measured rate may be off
  double jitter = 0;          // the chip's sample jitter, as a share of the period
  double shortestMs = 0;      // a sample's least length, with the jitter and the measuring error
  double longestMs = 0;       // and its greatest
  int bufferSamples = 0;      // readings the chip buffers (FtdiBus::ReadBufferBytes)
  double stretchMs = 0;       // the longest a sample may be stretched to (SampleStretchMs)

  // The mean sample as it may be at the least, by the measuring error.
  double LeastMeanMs() const;
  // The fewest samples n (at least 1) whose shortest run, n - jitter mean samples, lasts
  // `leastMs`.
  int SamplesFor(double leastMs) const;
};

class FtdiBitbangDevice final : public SerialDevice, public LineSequencer {
 public:
  // Puts the chip behind `bus` into synchronous bit-bang with only TXD's, RTS's and DTR's pins
  // as outputs, all three lines off, the latency timer at 1 ms, and measures the pins' rate.
  // With `shortSteps` (a run with the fast profile's phases to come) it also measures a faster
  // rate, at which calls whose steps each fit in one sample are played.
  // nullptr with `error` saying which call failed and libftdi's reason (the bus is closed).
  static std::unique_ptr<FtdiBitbangDevice> Open(std::unique_ptr<FtdiBus> bus,
                                                 const FtdiPinMap& map, std::string& error,
                                                 bool shortSteps = false);
  // Plays what is queued, then closes the bus (which gives the cable back to its driver).
  ~FtdiBitbangDevice() override;

  // The timing of long steps, and that of short ones (pinRateHz 0: none measured, or none
  // faster).
  const FtdiTiming& Timing() const { return timing_; }
  const FtdiTiming& ShortTiming() const { return short_; }
  FtdiChip Chip() const { return chip_; }
  // Samples handed to the chip since the device opened, its measurement included.
  std::int64_t SamplesWritten() const { return written_; }
  // Samples a step of `leastMs` lasts.
  int SamplesFor(double leastMs) const { return active_->SamplesFor(leastMs); }

  // SerialDevice
  LineSettings CurrentSettings() const override { return settings_; }
  bool ApplySettings(const LineSettings& settings) override;
  void SetTimeouts(std::uint32_t) override {}
  void SendByte(std::uint8_t) override {}
  int ReadByte() override { return -1; }
  void Purge() override {}
  std::uint32_t InputCount() override { return 0; }
  // Single line calls: whatever is queued is played first, then one sample with the new
  // state, and the call returns when its reading has come back (the pins then stand so).
  void SetDtr(bool on) override;
  void SetRts(bool on) override;
  void SetBreak(bool on) override;
  bool ReadCts() override;
  bool Vanished() const override { return vanished_; }
  std::string VanishedCause() const override { return cause_; }
  LineSequencer* Sequencer() override { return this; }

  // LineSequencer
  LineState Lines() const override { return lines_; }
  double ShortestStepMs() const override {
    return short_.pinRateHz > 0 ? short_.shortestMs : timing_.shortestMs;
  }
  double LongestStretchMs() const override { return timing_.stretchMs; }
  std::string StretchingChip() const override { return FtdiChipName(chip_); }
  void Queue(std::span<const LineStep> steps) override;
  std::vector<bool> Collect() override;
  std::vector<bool> Readings(std::size_t count) override;

 private:
  struct Sample {
    std::uint8_t pins;
    bool safe;  // a stall right after it does no harm: DTR on, or a step that may stall
  };

  FtdiBitbangDevice(std::unique_ptr<FtdiBus> bus, const FtdiPinMap& map);

  std::uint8_t PinsOf(const LineState& lines) const;
  bool CtsOn(std::uint8_t pins) const;
  // A libftdi result: a negative one means the device has gone (its text is the cause).
  bool Check(int result);
  void Append(std::uint8_t pins, bool safe, int count);
  // A run of steps with the same pins, played as one: its least time is theirs added up, and
  // the readings asked inside it are taken at its end.
  struct Run {
    std::uint8_t pins = 0;
    bool safe = false;
    double leastMs = 0;
    int reads = 0;
    bool open = false;
  };
  void Flush(Run& run);
  // Takes in the readings that have come back, and writes what may go: the longest run of
  // pending samples that ends on a safe one and fits the room the buffer has. Returns whether
  // anything moved.
  bool Pump();
  // Pumps until `done`, or until the device has gone (also when no reading due has come back
  // for kReadingsLostMs).
  void PumpUntil(const std::function<bool()>& done);
  // Until every pending sample that ends on a safe one has been written.
  void WriteSafe();
  // Until everything pending has been written and every reading has come back.
  void Drain();
  void LineCall(const LineState& lines);
  // Streams the pins as they stand until `spanMs` of stretches without a hold-up of the tool
  // have been counted and returns the rate at which their readings came back (0 when the
  // device went), with the share by which it may be off.
  double MeasureRateHz(double spanMs, double& errorShare);
  // Measures the rate at the baud rate aimed at `meanMs` by `factor` into `into`; with
  // `fitSamples` above 0, again until the 0.15 ms phase comes out in that many.
  int MeasureAt(double meanMs, double factor, int fitSamples, FtdiTiming& into);
  bool MeasureTiming(bool shortSteps, std::string& error);
  // Plays what is queued, then sets the baud rate of `timing` for what comes next.
  void UseTiming(const FtdiTiming& timing);

  std::unique_ptr<FtdiBus> bus_;
  FtdiChip chip_ = FtdiChip::Other;
  FtdiPinMap map_;
  LineSettings settings_;
  LineState lines_;
  FtdiTiming timing_;
  FtdiTiming short_;
  double shortStepMs_ = 0;  // the longest step with DTR off that plays at short_'s rate
  const FtdiTiming* active_ = &timing_;
  std::deque<Sample> pending_;
  std::int64_t written_ = 0;         // samples handed to the chip
  std::int64_t read_ = 0;            // readings taken back
  std::deque<std::int64_t> wanted_;  // readings asked for, by the index of their sample
  std::vector<bool> readings_;       // those taken back, CTS on or off
  std::vector<std::uint8_t> buffer_;
  bool vanished_ = false;
  std::string cause_;
};

}  // namespace quobin
