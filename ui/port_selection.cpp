#include "ui/port_selection.h"

namespace quobin {

namespace {
constexpr std::int32_t kPortBeforeSettings = 3;  // COM3 when no settings file names one
}

std::int32_t PortNumber = kPortBeforeSettings;

void ResetPortSelection() {
  PortNumber = kPortBeforeSettings;
}

}  // namespace quobin
