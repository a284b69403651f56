// quobin-flash's second command line, in the form that Makefiles, platform.txt recipes and
// PlatformIO's custom upload already call: -p PART -c PROGRAMMER -P PORT and one -U
// memory:op:file[:format] per step, the steps run in order and the first error ends the run
// (exit 0 or 1). Only this board's subset is taken; every other option is refused by name.
// Everything the tool says goes to standard error, so that a read to "-" puts only the value
// on standard output.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "app/flash/json_report.h"
#include "app/flash/options.h"
#include "isp/fuses.h"

namespace quobin::flash {

enum class Memory { Flash, Eeprom, LowFuse, HighFuse, Lock, Signature, Calibration };

// One -U: the memory, r (read into the file), w (write the file) or v (compare with it), and
// the format: i Intel HEX, r raw binary, e ELF, a detected (inputs), m immediate values
// (inputs), h, d, b values as text (reads).
struct Update {
  Memory memory = Memory::Flash;
  char op = 'w';
  std::string file;
  char format = 'a';
};

struct MakeForm {
  std::vector<Update> updates;
  bool eraseFirst = false;  // -e: Chip Erase before every -U
  bool noErase = false;     // -D: a flash write goes over the flash as it stands
  bool noVerify = false;    // -V: no read-back after a flash write
  bool noWrite = false;     // -n: nothing written or erased; reads and verifies still run
  double phaseMs = 0;       // each phase of a bit: the longest of the profile's, -B / 2 and -i
};

// The bytes of a -U's file for its memory, by offset in that memory; read before the port
// opens.
using MemoryBytes = std::map<int, std::uint8_t>;

// Whether the command line is in this form: its first argument is one of the form's options.
bool IsMakeForm(int argc, char** argv);

// The text of a -U into `update`. A lone file name means flash:w:FILE:a. The file is all that
// stands between the operation and a format letter after the last colon, so a Windows path
// with a drive letter (flash:w:C:\x\main.hex:i, or C:\x\main.hex alone) keeps its colon.
bool ParseUpdate(const std::string& text, Update& update, std::string& error);

// The whole command line: the port, --sim, --json and --dump-flash into `o`, the rest into
// `form`. False with the reason; `help` after -h or --help (the usage printed).
bool ParseMakeForm(int argc, char** argv, Options& o, MakeForm& form, std::string& error,
                   bool& help);

// The bytes of every -U that writes or verifies, one entry per -U (empty for reads). False
// with the reason, naming the file.
bool LoadUpdateFiles(const MakeForm& form, std::vector<MemoryBytes>& inputs, std::string& error);

// The fuse or lock byte a -U writes (an empty request for any other -U).
FuseRequest FuseWrite(const Update& update, const MemoryBytes& input);

// Runs the -U steps on the open port, in order, until the first that fails. Values read to
// "-" go to `data`; the report gathers what --json prints. The exit status, 0 or 1.
int RunMakeForm(const Options& o, const MakeForm& form, const std::vector<MemoryBytes>& inputs,
                std::ostream& data, RunReport& report);

// The memory's name as the form writes it ("lfuse").
const char* MemoryName(Memory memory);

}  // namespace quobin::flash
