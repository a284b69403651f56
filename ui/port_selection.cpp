/*
 * Keeps the selected port number and, when it names none, falls back on the last failed open.
 */
#include "ui/port_selection.h"

#include "serial/device_control.h"
#include "serial/port.h"

namespace quobin {

namespace {
constexpr std::int32_t kPortBeforeSettings = 3;  // COM3 when no settings file names one
}

std::int32_t PortNumber = kPortBeforeSettings;

std::int32_t ChosenPortNumber() {
  if (PortNumber >= 1 && PortNumber <= kHighestComPort) return PortNumber;
  // ChooseComItem zeroes PortNumber when an open fails, so only the failure record still names
  // that port.
  return ComPortNumber(LastPortOpenFailure().name);
}

void ResetPortSelection() {
  PortNumber = kPortBeforeSettings;
}

}  // namespace quobin
