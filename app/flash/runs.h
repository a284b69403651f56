// The runs of quobin-flash on the chip: the upload (with its verify), a reading of the flash or
// of the chip's bytes, the EEPROM written and read, each with its report on the console.
#pragma once

#include <optional>

#include "app/flash/console.h"
#include "app/flash/json_report.h"
#include "app/flash/options.h"
#include "isp/fuses.h"
#include "isp/profiles.h"
#include "isp/sessions.h"

namespace quobin::flash {

// The run the options ask for, on the open port: the fuses first (--write-fuses, so that EESAVE
// and the clock count for the rest), the upload (or reading), then the EEPROM written (the
// upload's erase clears it unless EESAVE is programmed), then read, and the lock bits last
// (--write-lock: LB1 blocks every write after it); a step that fails ends the chain. The exit
// status; what --json prints gathered in `report`.
int RunOnChip(const Options& o, const EepromImage& eepromImage, RunReport& report);

// The fuse and lock bytes of `o.fuses` written (what `stage` takes of the request) and read
// back in a session of `profile` of its own, the judged plan and the outcome on the console
// and in `report`: the make form's fuse steps. False when the request was refused or not
// written.
bool RunFuses(const Options& o, FlashProfile profile, ConsoleStatus& status, FuseStage stage,
              RunReport& report);

// Writes what `stage` takes of o.fuses in a session of its own on the open port, the whole
// request judged first, with its report on the console (the bytes read, old -> new, the
// refusal or the read-back): for a caller that orders the steps of a run itself. RunOnChip
// calls it with FuseStage::Fuses before the upload and FuseStage::Lock after everything else.
// False when the request was refused or not written as asked.
bool RunFuseSession(const Options& o, FuseStage stage);

// The profile the options ask for: the fast one, the bootloader's or the upload panel's, with
// the board's reset hold and the bit order; `phaseMs`, when given (the make form's -B and -i),
// each phase of a bit from the first instruction on.
FlashProfile ChosenProfile(const Options& o, StatusSink& status, ProgressSink& progress,
                           std::optional<double> phaseMs = std::nullopt);

}  // namespace quobin::flash
