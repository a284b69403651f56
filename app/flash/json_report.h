// What one run of quobin-flash did, gathered for --json: one JSON object on standard output, so
// that a script reads the outcome without parsing the text, which goes to standard error then.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "chip/attiny13.h"

namespace quobin::flash {

struct RunReport {
  int exitCode = 0;
  bool refused = false;    // the command line, a file or the port could not be used
  bool ownOutput = false;  // a station or its worker, which print their own lines (no object)
  std::string cause;       // why the run failed or was refused; empty when it succeeded
  int pagesWritten = -1;   // -1: no flash was written
  int pagesVerified = -1;  // -1: no flash was read back
  std::optional<ChipSignature> signature;
  std::optional<int> lowFuse, highFuse, lockBits;
  int bytesRead = 0;
  int bytesVerified = 0;
  double durationMs = 0;
  std::vector<std::string> recoveries;  // one line each, as the text says them
  // The first byte a verify found different.
  struct Difference {
    std::string memory;
    int address = 0;
    int chip = 0, file = 0;
  };
  std::optional<Difference> difference;
};

// Text as a JSON string, quotes included: quote, backslash and the control characters
// escaped, everything else (UTF-8 too) as it is.
std::string JsonString(const std::string& text);

// The report as one JSON object on one line: "result" ("ok", "failed" or "refused" for a
// command line or file that was not used), "exit", "cause" (null when ok), "pages_written",
// "pages_verified", "signature" ("1E 90 07"), "fuses" ({"low", "high", "lock"} as numbers, a
// member only when read), "bytes_read", "bytes_verified", "duration_s", "recoveries" and
// "first_difference" ({"memory", "address", "chip", "file"}); null where the run had none.
std::string JsonText(const RunReport& report);

}  // namespace quobin::flash
