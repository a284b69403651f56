/*
 * Defines the two port B masks, zero at start and after a reset.
 */
#include "ui/interface_state.h"

namespace quobin {

std::int32_t DirectionMask = 0;
std::int32_t OutputMask = 0;

void ResetInterfaceState() {
  DirectionMask = 0;
  OutputMask = 0;
}

}  // namespace quobin
