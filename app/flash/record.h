// What a station keeps: its serial numbers and each board's line, behind one interface with
// three keepers: the serial file (the next number only; the boards' lines go to --log), an
// SQLite file (several stations on one machine) and a PostgreSQL database (several machines).
//
// A number is taken in one durable step before the worker hears it, and its state
// (taken, then used or spoiled) changes only together with the board's line, so a crash at
// any moment can leave a number taken and unused, never one given twice or a line half
// written.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/flash/station_log.h"

namespace quobin::flash {

// A series of numbers: its name, what it numbers, where the number goes and how they count.
struct SeriesSettings {
  std::string name;
  std::string product;
  int address = 0;
  int width = 2;            // bytes, little-endian
  std::uint64_t start = 1;  // the first number of a new series
  std::uint64_t step = 1;
};

// How a keeper's operation failed: for good (the numbers are used up, the schema is newer),
// or for now (a lost connection, a locked database), when trying again may help.
enum class RecordFailure { kNone, kFinal, kForNow };

// A number's state in the record, and the reason it was spoiled.
struct NumberState {
  std::string series;
  std::uint64_t number = 0;
  std::string state;  // "taken", "used" or "spoiled"
  std::string station;
  std::string port;
  std::string cause;
};

class StationRecord {
 public:
  virtual ~StationRecord() = default;
  // Opens the record (creating its tables when missing), refuses one of a newer schema
  // version, and, with a series, creates it or checks it against `series` and that its next
  // number fits. Numbers that a station of this machine took and did not finish before it
  // ended are marked spoiled here. False with the reason, for the person.
  virtual bool Open(const SeriesSettings* series, std::string& error) = 0;
  // The next number, durable in the record before this returns, taken for `port`.
  virtual std::optional<std::uint64_t> Take(const std::string& port, std::string& cause,
                                            RecordFailure& failure) = 0;
  // A board's end in one step: its line, and the number it took (when it took one) used
  // when it passed with the number read back, else spoiled with the board's cause.
  virtual bool Finish(const BoardRecord& board, std::optional<std::uint64_t> taken,
                      std::string& error, RecordFailure& failure) = 0;
  // Whether the boards' lines are kept here (not by the serial file).
  virtual bool KeepsBoards() const = 0;
  // The boards' lines in the order they were written, of one series or of all ("").
  virtual bool History(const std::string& series, std::vector<BoardRecord>& boards,
                       std::string& error) = 0;
  // Every number's state, of one series or of all.
  virtual bool Numbers(const std::string& series, std::vector<NumberState>& numbers,
                       std::string& error) = 0;
};

// The schema this build writes; a record of a later version is refused.
inline constexpr int kRecordSchemaVersion = 1;
// Where --serial without --serial-file keeps its numbers: this file in the working folder.
inline constexpr const char* kDefaultRecord = "sqlite:quobin-station.sqlite";

// The serial file of today: the next number, one line.
std::unique_ptr<StationRecord> SerialFileRecord(const std::string& path);
// "sqlite:FILE" or "postgresql:CONNINFO" for `station` on this machine; none with the reason
// when the text names no keeper this build has.
std::unique_ptr<StationRecord> RecordFor(const std::string& record, const std::string& station,
                                         std::string& error);
// Whether `record` names a keeper at all (the kind and its part after the colon); the usage
// error, or empty.
std::string CheckRecordName(const std::string& record);

// The CSV of the record's lines: the log's columns with the station and the series.
std::string RecordCsvHeader();
std::string RecordCsvLine(const BoardRecord& r);

}  // namespace quobin::flash
