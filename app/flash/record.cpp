/*
 * Chooses the keeper of a station's numbers and boards from the record's text, and words the
 * record as CSV. RecordFor matches the prefix, opens an SQL connection with the rest of the text
 * and hands it to SqlRecord. SerialFileRecord instead gives a keeper that delegates its counting
 * to SerialNumbers and refuses questions about boards. Callers see both through StationRecord.
 */
#include "app/flash/record.h"

#include "app/flash/record_sql.h"
#include "app/flash/serial_numbers.h"
#include "chip/format.h"

namespace quobin::flash {

namespace {

constexpr const char* kSqlitePrefix = "sqlite:";
constexpr const char* kPostgresqlPrefix = "postgresql:";

// rfind from position 0 can match only at the very start, so a text shorter than the prefix is
// simply no match.
bool StartsWith(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

// The serial file: one line, the next number. It keeps no board lines (--log does) and
// nothing locks it, so it serves one station.
class SerialFile final : public StationRecord {
 public:
  explicit SerialFile(std::string path) : path_(std::move(path)) {}

  bool Open(const SeriesSettings* series, std::string& error) override {
    // Without a series there are no numbers to hand out, so the file is not opened at all.
    if (series == nullptr) return true;
    return numbers_.Open(path_, series->start, series->step, series->width, error);
  }
  std::optional<std::uint64_t> Take(const std::string&, std::string& cause,
                                    RecordFailure& failure) override {
    bool forNow = false;
    const std::optional<std::uint64_t> n = numbers_.Take(cause, forNow);
    // A number means no failure; otherwise forNow separates a failure worth trying again from a
    // final one.
    failure = n ? RecordFailure::kNone : forNow ? RecordFailure::kForNow : RecordFailure::kFinal;
    return n;
  }
  // There is no board line or number state to write, so this succeeds whatever the board's result.
  bool Finish(const BoardRecord&, std::optional<std::uint64_t>, std::string&,
              RecordFailure& failure) override {
    failure = RecordFailure::kNone;
    return true;
  }
  bool KeepsBoards() const override { return false; }
  bool History(const std::string&, std::vector<BoardRecord>&, std::string& error) override {
    error = "a serial file keeps only the next number; the boards' lines are in the --log file";
    return false;
  }
  bool Numbers(const std::string& s, std::vector<NumberState>&, std::string& e) override {
    std::vector<BoardRecord> none;
    // History never fills the list, so it serves here just to give the same refusal and reason.
    return History(s, none, e);
  }

 private:
  std::string path_;
  SerialNumbers numbers_;
};

}  // namespace

std::unique_ptr<StationRecord> SerialFileRecord(const std::string& path) {
  return std::make_unique<SerialFile>(path);
}

std::unique_ptr<StationRecord> RecordFor(const std::string& record, const std::string& station,
                                         std::string& error) {
  std::unique_ptr<SqlConnection> connection;
  if (StartsWith(record, kSqlitePrefix))
    connection = SqliteConnection(record.substr(std::string(kSqlitePrefix).size()), error);
  else if (StartsWith(record, kPostgresqlPrefix))
    connection = PostgresqlConnection(record.substr(std::string(kPostgresqlPrefix).size()), error);
  else
    error = CheckRecordName(record);
  // Null either because connecting failed or because no prefix matched; `error` comes from the
  // branch taken.
  if (!connection) return nullptr;
  return SqlRecord(std::move(connection), station);
}

// The 13 names must stay in the order of the fields in RecordCsvLine, as nothing ties the two
// together.
std::string RecordCsvHeader() {
  return "time,station,port,file,sha256,signature,result,cause,series,serial,duration_s,"
         "recoveries,pages\n";
}

std::string RecordCsvLine(const BoardRecord& r) {
  // A board without a number gets an empty serial field, which stays distinct from the number 0.
  const std::string fields[] = {r.time,
                                r.station,
                                r.port,
                                r.file,
                                r.sha256,
                                r.signature,
                                r.passed ? "ok" : "failed",
                                r.cause,
                                r.series,
                                r.serial ? std::to_string(*r.serial) : "",
                                SecondsText(r.seconds),
                                std::to_string(r.recoveries),
                                std::to_string(r.pages)};
  std::string line;
  for (const std::string& f : fields) {
    // Comparing addresses finds the first field, which takes no comma; it works only because `f`
    // is a reference into the array, not a copy.
    if (&f != &fields[0]) line += ',';
    line += CsvField(f);
  }
  return line + "\n";
}

}  // namespace quobin::flash
