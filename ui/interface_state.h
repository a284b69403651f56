// The interface panel's module-level state: which bits of port B the board drives as
// outputs, and the levels it drives on them.
#pragma once

#include <cstdint>

namespace quobin {

extern std::int32_t DirectionMask;
extern std::int32_t OutputMask;

// Back to the state at program start (tests).
void ResetInterfaceState();

}  // namespace quobin
