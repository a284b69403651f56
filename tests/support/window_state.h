// The module-level state of the window's modules at its start values, beside the core's
// (module_state.h): the upload panel's current hex file, the chosen port number, the terminal's
// entry and line counters, the interface panel's masks.
#pragma once

#include "tests/support/module_state.h"
#include "ui/chip_settings.h"
#include "ui/interface_state.h"
#include "ui/panel_upload.h"
#include "ui/port_selection.h"
#include "ui/terminal_state.h"

namespace quobin::testing {

// Before a window test: the core's state and the window modules' state as at program start.
inline void ResetWindowState() {
  ResetModuleState();
  ResetUploadState();
  ResetChipSettings();
  ResetPortSelection();
  ResetTerminalState();
  ResetInterfaceState();
}

}  // namespace quobin::testing
