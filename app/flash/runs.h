// The runs of quobin-flash on the chip: the upload (with its verify), a reading of the flash or
// of the chip's bytes, the EEPROM written and read, each with its report on the console.
#pragma once

#include "app/flash/options.h"
#include "isp/isp.h"

namespace quobin::flash {

// The profile the options ask for: the fast one, the bootloader's or the upload panel's, with
// the board's reset hold and the bit order.
FlashProfile ChosenProfile(const Options& o, StatusSink& status, ProgressSink& progress);

// The run the options ask for, on the open port: the upload (or reading) first, then the EEPROM
// written (the upload's erase clears it unless EESAVE is programmed), then read; a step that
// fails ends the chain. The exit status.
int RunOnChip(const Options& o, const EepromImage& eepromImage);

}  // namespace quobin::flash
