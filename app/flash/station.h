// A programming station: one hex file into several boards at once, each through its own
// worker process (this program again, with --station-worker), a serial number each, a log and
// a summary. The parent schedules the workers, owns the serial-number file and the log, and
// never times a line itself.
#pragma once

#include "app/flash/options.h"
#include "isp/sessions.h"

namespace quobin::flash {

// The parent: every board of the options, as many at once as there are processors less one.
// Exit 0 when every board passed, 1 when one did not (named), 2 when the files or the
// options cannot be used (nothing programmed then).
int RunStation(const Options& o, int argc, char** argv);

// --history and --export-csv: the record's board lines printed (with its spoiled numbers),
// or written to a CSV file. Exit 0, or 2 when the record cannot be read.
int ReadRecord(const Options& o);

// The worker for o.workerPort: programs its board (or, with --repeat, each board that comes),
// asks the parent for a serial number once the flash passed, and reports each board.
int RunStationWorker(const Options& o, const EepromImage& eepromImage);

}  // namespace quobin::flash
