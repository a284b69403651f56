// What the station keeps of each board: the record, its line in the CSV log and its JSON line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quobin::flash {

struct BoardRecord {
  std::string time;     // when the board finished, UTC
  std::string station;  // the station's name, in a shared record
  std::string port;
  std::string file;       // the hex file as given
  std::string sha256;     // of the file's bytes
  std::string signature;  // "1E9007"; empty when none was read
  bool passed = false;
  std::string cause;                    // why it failed; empty when it passed
  std::string series;                   // the numbers' series, in a shared record
  std::optional<std::uint64_t> serial;  // written and read back
  double seconds = 0;
  int recoveries = 0;
  int pages = 0;  // written and confirmed
};

// The CSV header line and a board's line (RFC 4180 quoting where a field needs it), each with
// its newline.
std::string CsvHeader();
std::string CsvLine(const BoardRecord& r);
// A board as one JSON object on one line, with its newline.
std::string JsonLine(const BoardRecord& r);

// A CSV field: quoted when it holds a comma, a quote or a line break, its quotes doubled.
std::string CsvField(const std::string& text);

}  // namespace quobin::flash
