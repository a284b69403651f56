// The shape of one bit of the exchange, once for every way of sending it: the four line changes
// in order, each followed by a phase, and the one in whose phase CTS is read. The line-call
// exchange makes them as calls (isp/exchange.cpp); a device that plays whole runs of line
// states is handed them as steps (isp/sequenced_exchange.cpp). Internal to isp/.
#pragma once

#include <array>

#include "isp/board_pins.h"
#include "isp/exchange.h"
#include "serial/line_sequence.h"
#include "serial/port.h"

namespace quobin::isp_exchange {

// What a step of a bit changes.
enum class BitLine {
  Data,     // MOSI to the bit: DTR off for a 1
  SckLow,   // the break off: the chip puts its next bit on MISO
  SckHigh,  // the break on: the chip samples MOSI
  Hold,     // DTR back on: RES held, MISO holds until SCK falls
};

struct BitStep {
  BitLine line = BitLine::Data;
  bool readsCts = false;  // CTS is read in this step's phase
};

inline constexpr int kStepsPerBit = 4;
using BitShape = std::array<BitStep, kStepsPerBit>;

// The window's order with CTS read at the end of the released phase, just before SCK rises.
inline constexpr BitShape kDataFirstEndOfClock = {{{BitLine::Data, false},
                                                   {BitLine::SckLow, true},
                                                   {BitLine::SckHigh, false},
                                                   {BitLine::Hold, false}}};
// The window's order with CTS read once DTR is back on.
inline constexpr BitShape kDataFirstDtrOn = {{{BitLine::Data, false},
                                              {BitLine::SckLow, false},
                                              {BitLine::SckHigh, false},
                                              {BitLine::Hold, true}}};
// SCK falls first, the data stands on DTR only around the rise (CTS always with DTR on).
inline constexpr BitShape kClockFirst = {{{BitLine::SckLow, false},
                                          {BitLine::Data, false},
                                          {BitLine::SckHigh, false},
                                          {BitLine::Hold, true}}};

constexpr const BitShape& ShapeOf(const IspTiming& timing) {
  if (timing.order == BitOrder::ClockFirst) return kClockFirst;
  return timing.sample == CtsSample::EndOfClock ? kDataFirstEndOfClock : kDataFirstDtrOn;
}

// The step's change as a line call, through the pin layer.
inline void Apply(const Port& port, BitLine line, bool one) {
  switch (line) {
    case BitLine::Data:
      return SetMosi(port, one);
    case BitLine::SckLow:
      return SetSck(port, false);
    case BitLine::SckHigh:
      return SetSck(port, true);
    case BitLine::Hold:
      return HoldReset(port);
  }
}

// The step's change in the line states of a queued sequence, through the pin layer.
inline void Apply(LineState& lines, BitLine line, bool one) {
  switch (line) {
    case BitLine::Data:
      return SetMosi(lines, one);
    case BitLine::SckLow:
      return SetSck(lines, false);
    case BitLine::SckHigh:
      return SetSck(lines, true);
    case BitLine::Hold:
      return HoldReset(lines);
  }
}

}  // namespace quobin::isp_exchange
