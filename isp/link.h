// What a programming run drives, handed to it rather than reached for: the port whose lines
// reach the board, the clock its phases are timed by, and the flash image it writes. The steps
// of a run (the exchange, the instructions, the sequences, the sessions) take one, so that
// several boards may be driven at once and a test needs no module state.
#pragma once

#include <cstdint>
#include <span>

#include "serial/clock.h"
#include "serial/port.h"

namespace quobin {

// The run's clock. Each call reads the process's counter (serial/clock.h) exactly as the call
// it stands for does, so a run reads the clock as often, and in the same order, through it.
struct IspClock {
  double Ms() const { return ClockMs(); }
  void Wait(double ms) const { WaitMs(ms); }
  WaitSpan WaitSpanned(double ms) const { return WaitMsSpan(ms); }
};

// The bytes an upload writes, pages 0 up to the one holding `top` (see PageCount).
struct IspImage {
  std::span<const std::uint8_t> bytes;
  std::uint16_t top = 0;
};

struct IspLink {
  Port port;
  IspClock clock;
  IspImage image;
};

// The module's port (serial/port.h, following PortOpen and PortClose) and the module's image
// (FlashImage up to ImageTop, hex/hex_image.h): the link of every caller that has none of its
// own, such as the window and quobin-flash's single-board runs.
IspLink ModulePortLink();

}  // namespace quobin
