// The runs of quobin-flash on the chip: the upload (with its verify), a reading of the flash or
// of the chip's bytes, the EEPROM written and read, each with its report on the console.
#pragma once

#include "app/flash/console.h"
#include "app/flash/json_report.h"
#include "app/flash/options.h"
#include "isp/fuses.h"
#include "isp/isp.h"

namespace quobin::flash {

// The run the options ask for, on the open port: the upload (or reading) first, then the EEPROM
// written (the upload's erase clears it unless EESAVE is programmed), then read; a step that
// fails ends the chain. The exit status; what --json prints gathered in `report`.
int RunOnChip(const Options& o, const EepromImage& eepromImage, RunReport& report);

// The fuse and lock bytes of `o.fuses` written (what `stage` takes of the request) and read
// back in a session of their own, the judged plan and the outcome on the console and in
// `report`. False when the request was refused or not written.
bool RunFuses(const Options& o, FlashProfile profile, ConsoleStatus& status, FuseStage stage,
              RunReport& report);

}  // namespace quobin::flash
