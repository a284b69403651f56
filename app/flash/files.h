// The files quobin-flash reads before it opens the port: the program's hex file into the flash
// image (by its full addresses when it has address records), the EEPROM image, and the folder a
// reading of the flash is to be written into.
#pragma once

#include "app/flash/options.h"
#include "isp/sessions.h"

namespace quobin::flash {

// All of them that the options name, each with its notes; false once one of them cannot be
// used, its reason printed (exit status kExitUsage).
bool LoadFiles(const Options& o, EepromImage& eepromImage);

}  // namespace quobin::flash
