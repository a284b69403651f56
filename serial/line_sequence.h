// Line changes handed to a device whole: a device that times its pin changes itself (an FTDI chip
// in synchronous bit-bang) takes a whole instruction or pulse train as a run of line states, each
// with the least time it must stand, and plays them on its own clock, however late the tool is
// between two of them. Devices that act line call by line call offer none of this.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace quobin {

// The three lines the tool drives, as they stand.
struct LineState {
  bool dtr = false;
  bool brk = false;  // TXD held at space
  bool rts = false;

  bool operator==(const LineState&) const = default;
};

// One state of the lines and how long, at least, it stands before the next one.
struct LineStep {
  LineState lines;
  double leastMs = 0;
  // CTS is read at the end of this step, just before the next state takes effect.
  bool readCts = false;
  // A stall of the device inside this step does no harm: the reset gap (DTR off, meant to let
  // RES rise) or the board's restart. Any other DTR-off stretch is played without a break.
  bool mayStall = false;
};

class LineSequencer {
 public:
  virtual ~LineSequencer() = default;

  // The lines as the last step queued (or the last line call) leaves them.
  virtual LineState Lines() const = 0;

  // The least time any step lasts on this device however short its leastMs (one sample of
  // its clock): asking a step for less gains nothing.
  virtual double ShortestStepMs() const = 0;

  // How long one step may last beyond what it asked where the device's clock is not exact:
  // a sample that its chip now and then stretches (the FT232R's bit-bang erratum), up to
  // this; 0 where the clock is exact. A stretch that falls where DTR is off keeps it off
  // that much longer.
  virtual double LongestStretchMs() const { return 0; }
  // The chip whose samples stretch, by name ("FT232R"), for the cause.
  virtual std::string StretchingChip() const { return {}; }

  // Queues the steps behind those queued before and returns as soon as the device holds them,
  // without waiting for them to be played. Between two calls the lines hold where DTR is on.
  virtual void Queue(std::span<const LineStep> steps) = 0;

  // Plays everything queued to its end and returns the CTS readings (true: CTS on) of the
  // steps marked readCts since the last Collect, in order. Ends with the lines held as the
  // last step left them.
  virtual std::vector<bool> Collect() = 0;

  // The first `count` readings of the steps marked readCts since the last Collect or Readings,
  // returned as soon as they have come back, while what is queued behind them goes on
  // playing; the readings after them stay for the next call. Fewer when the device went.
  virtual std::vector<bool> Readings(std::size_t count) = 0;
};

}  // namespace quobin
