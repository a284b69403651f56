/*
 * Keeps the station record in SQL tables: series with their next serial number, handed-out numbers
 * with their state, and board lines. Open, Take and Finish do their work inside transactions on
 * the engine's connection, so a failure part-way leaves the tables as they were; History and
 * Numbers only read. Open has to come first, because it creates the tables, checks the series and
 * remembers its name for Take and Finish. A number starts as 'taken' in Take and becomes 'used' or
 * 'spoiled' in Finish, or 'spoiled' in a later Open when its process has ended.
 */
#include "app/flash/record_sql.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "app/flash/station_platform.h"
#include "chip/format.h"

namespace quobin::flash {

namespace {

// Another station holding the record's lock while it opens it too (creating the tables,
// taking a number), or a server slow to answer, is waited for: tried again this often, for
// up to this long, before any board is touched. A server that answers and refuses (no such
// database, a wrong password) is refused at once.
constexpr auto kOpenRetry = std::chrono::milliseconds(250);
constexpr auto kOpenWait = std::chrono::seconds(5);

// Statement parameters travel as text, so numbers are written out in decimal before they are
// bound.
std::string Number(std::uint64_t n) {
  return std::to_string(n);
}

// NULL and text that does not start with a number both give 0, so a caller that must tell a
// missing value from a real 0 tests the SqlValue first, as History does for the serial.
std::uint64_t ToNumber(const SqlValue& v) {
  return v ? std::strtoull(v->c_str(), nullptr, 10) : 0;
}

// NULL becomes an empty string; History relies on this for boards recorded without a series.
std::string Text(const SqlValue& v) {
  return v ? *v : std::string();
}

// The highest number that fits in `width` bytes: one byte gives (1 << 8) - 1 = 255, two bytes give
// 65535. OpenSeries and Take both measure against it, so they agree on when a series is used up.
std::uint64_t Largest(int width) {
  return (std::uint64_t{1} << (8 * width)) - 1;
}

class Sql final : public StationRecord {
 public:
  // Host and process id are read once and stored with each number taken; a later Open on the same
  // machine uses them to find out whether the process that took a number is still there.
  Sql(std::unique_ptr<SqlConnection> c, const std::string& station)
      : c_(std::move(c)), station_(station), host_(HostName()), pid_(ThisProcess()) {}

  bool Open(const SeriesSettings* series, std::string& error) override;
  std::optional<std::uint64_t> Take(const std::string& port, std::string& cause,
                                    RecordFailure& failure) override;
  bool Finish(const BoardRecord& board, std::optional<std::uint64_t> taken, std::string& error,
              RecordFailure& failure) override;
  bool KeepsBoards() const override { return true; }
  bool History(const std::string& series, std::vector<BoardRecord>& boards,
               std::string& error) override;
  bool Numbers(const std::string& series, std::vector<NumberState>& numbers,
               std::string& error) override;

 private:
  // Runs `body` between the engine's begin and COMMIT; a failure anywhere rolls back, so
  // the record holds all of it or none.
  template <typename Body>
  bool Transaction(Body body, std::string& error, RecordFailure& failure) {
    // Starting from kNone lets the end of the function tell whether the body named a kind of
    // failure.
    failure = RecordFailure::kNone;
    if (!c_->Connect(error, failure)) return false;
    if (!c_->Run(c_->Begin(), {}, nullptr, error, failure)) return false;
    if (body(error, failure) && c_->Run("COMMIT", {}, nullptr, error, failure)) return true;
    // The rollback's own error goes into throwaway variables: the caller must learn why the body
    // or the COMMIT failed, and on a lost connection the ROLLBACK fails as well and would
    // overwrite that reason.
    std::string ignored;
    RecordFailure alsoIgnored;
    c_->Run("ROLLBACK", {}, nullptr, ignored, alsoIgnored);
    // A body may return false without saying what kind of failure it was. Left at kNone it would
    // look like no failure at all, so it counts as final, and Open does not try again.
    if (failure == RecordFailure::kNone) failure = RecordFailure::kFinal;
    return false;
  }
  bool Run(const std::string& sql, const std::vector<SqlValue>& params, std::string& error,
           RecordFailure& failure, std::vector<SqlRow>* rows = nullptr) {
    return c_->Run(sql, params, rows, error, failure);
  }
  bool CreateSchema(std::string& error, RecordFailure& failure);
  bool OpenSeries(const SeriesSettings& s, std::string& error, RecordFailure& failure);
  bool SpoilOrphans(std::string& error, RecordFailure& failure);

  std::unique_ptr<SqlConnection> c_;
  std::string station_;
  std::string host_;
  long pid_;
  // Empty until Open is given a series. Take looks its row up by this name, and Finish stores NULL
  // in the board line when it is empty.
  std::string series_;
  int lines_ = 0;  // this station's board lines so far, for each line's own key
};

bool Sql::CreateSchema(std::string& error, RecordFailure& failure) {
  // The engine's lock comes before the look for the table: two stations starting on an empty
  // database could otherwise both find no table and both try to create it. SQLite gives an empty
  // text here, since its BEGIN IMMEDIATE already holds the write lock.
  if (!c_->SchemaLock().empty() && !Run(c_->SchemaLock(), {}, error, failure)) return false;
  std::vector<SqlRow> rows;
  if (!Run(c_->TableExists(), {"quobin_schema"}, error, failure, &rows)) return false;
  if (!rows.empty()) {
    rows.clear();
    if (!Run("SELECT max(version) FROM quobin_schema", {}, error, failure, &rows)) return false;
    // max() gives one row even over an empty table, with NULL in it, which ToNumber turns into 0.
    // Only a version above this program's own is refused; an equal or lower one is used as it
    // stands.
    const std::uint64_t version = rows.empty() ? 0 : ToNumber(rows[0][0]);
    if (version > static_cast<std::uint64_t>(kRecordSchemaVersion)) {
      failure = RecordFailure::kFinal;
      error = c_->Name() + " holds a record of schema version " + Number(version) +
              "; this quobin-flash knows version " + std::to_string(kRecordSchemaVersion) +
              ": use a newer quobin-flash";
      return false;
    }
    return true;
  }
  // Each text holds a single statement, because a connection runs one at a time. quobin_series
  // comes before quobin_numbers, which refers to it. The primary key over series and number makes
  // the database itself refuse a number handed out twice, and the UNIQUE uid is what ON CONFLICT
  // in Finish needs. The version row is written in the same transaction, so tables and version
  // appear together or not at all.
  const std::string statements[] = {
      "CREATE TABLE quobin_schema (version INTEGER NOT NULL)",
      "CREATE TABLE quobin_series (name TEXT PRIMARY KEY, product TEXT NOT NULL, "
      "address INTEGER NOT NULL, width INTEGER NOT NULL, step BIGINT NOT NULL, "
      "next BIGINT NOT NULL)",
      "CREATE TABLE quobin_numbers (series TEXT NOT NULL REFERENCES quobin_series (name), "
      "number BIGINT NOT NULL, state TEXT NOT NULL CHECK (state IN ('taken', 'used', "
      "'spoiled')), station TEXT NOT NULL, host TEXT NOT NULL, pid BIGINT NOT NULL, "
      "port TEXT NOT NULL, taken_at TEXT NOT NULL, cause TEXT NOT NULL DEFAULT '', "
      "PRIMARY KEY (series, number))",
      "CREATE TABLE quobin_boards (id " + c_->IdColumn() +
          ", uid TEXT NOT NULL UNIQUE, time TEXT NOT NULL, station TEXT NOT NULL, "
          "port TEXT NOT NULL, file TEXT NOT NULL, sha256 TEXT NOT NULL, "
          "signature TEXT NOT NULL, result TEXT NOT NULL, cause TEXT NOT NULL, series TEXT, "
          "serial BIGINT, duration_s DOUBLE PRECISION NOT NULL, recoveries INTEGER NOT NULL, "
          "pages INTEGER NOT NULL)",
      "INSERT INTO quobin_schema (version) VALUES (" + std::to_string(kRecordSchemaVersion) + ")",
  };
  for (const std::string& sql : statements) {
    if (!Run(sql, {}, error, failure)) return false;
  }
  return true;
}

// Adds the series when its name is new, then reads the row back and checks the options against it.
// For a known name the insert does nothing, so the stored settings win and the start given in the
// options has no effect.
bool Sql::OpenSeries(const SeriesSettings& s, std::string& error, RecordFailure& failure) {
  if (!Run("INSERT INTO quobin_series (name, product, address, width, step, next) "
           "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT (name) DO NOTHING",
           {s.name, s.product, std::to_string(s.address), std::to_string(s.width), Number(s.step),
            Number(s.start)},
           error, failure))
    return false;
  std::vector<SqlRow> rows;
  if (!Run("SELECT product, address, width, step, next FROM quobin_series WHERE name = ?1",
           {s.name}, error, failure, &rows))
    return false;
  // The refusals below come from comparing values, which another attempt would not change, so they
  // are final; the kind goes back to kNone once the checks have passed.
  failure = RecordFailure::kFinal;
  if (rows.empty()) return error = "the series " + s.name + " is not in the record", false;
  const SqlRow& r = rows[0];
  const std::string kept = "address " + Text(r[1]) + ", " + Text(r[2]) + " bytes, step " +
                           Text(r[3]) + (Text(r[0]).empty() ? "" : ", product " + Text(r[0]));
  const std::string given = "address " + std::to_string(s.address) + ", " +
                            std::to_string(s.width) + " bytes, step " + Number(s.step) +
                            (s.product.empty() ? "" : ", product " + s.product);
  // Options without a product accept whatever product the record holds, while a product that is
  // given must equal the stored one. The start is not compared, because `next` moves on with the
  // numbers taken.
  if (ToNumber(r[1]) != static_cast<std::uint64_t>(s.address) ||
      ToNumber(r[2]) != static_cast<std::uint64_t>(s.width) || ToNumber(r[3]) != s.step ||
      (!s.product.empty() && Text(r[0]) != s.product)) {
    error =
        "the series " + s.name + " in " + c_->Name() + " is " + kept + "; the options say " + given;
    return false;
  }
  // A used-up series is caught here: one byte wide, it stands at 256 after its last number, above
  // the largest 255. A new series whose start does not fit is refused too, and the rollback
  // removes the row just inserted.
  const std::uint64_t next = ToNumber(r[4]);
  if (next > Largest(s.width)) {
    error = "the next serial number " + Number(next) + " of the series " + s.name + " (" +
            c_->Name() + ") does not fit in " + std::to_string(s.width) + " bytes (0 to " +
            Number(Largest(s.width)) + ")";
    return false;
  }
  failure = RecordFailure::kNone;
  return true;
}

// A number stays taken when its station ended between the hand-out and the board's line (a
// crash, a kill). A station of this machine whose process is gone will never finish it:
// it is marked spoiled, and stays unused.
bool Sql::SpoilOrphans(std::string& error, RecordFailure& failure) {
  // The search covers all series of this host, not just the one being opened. Other hosts are left
  // out, because a process id means something only on the machine that gave it.
  std::vector<SqlRow> rows;
  if (!Run("SELECT series, number, pid FROM quobin_numbers WHERE state = 'taken' AND host = ?1",
           {host_}, error, failure, &rows))
    return false;
  for (const SqlRow& r : rows) {
    const long pid = static_cast<long>(ToNumber(r[2]));
    // A number under this process's own id counts as an orphan too: it was left by an earlier
    // process that had the same id. This holds only while Open runs before the first Take; run
    // later, it would spoil this station's own open number.
    if (pid != pid_ && ProcessAlive(pid)) continue;
    // The state is tested again in the UPDATE because the SELECT above locks no rows: on
    // PostgreSQL another station may have settled the number in between, and its result must
    // stand.
    if (!Run("UPDATE quobin_numbers SET state = 'spoiled', cause = ?3 "
             "WHERE series = ?1 AND number = ?2 AND state = 'taken'",
             {r[0], r[1],
              "the station (process " + Text(r[2]) + ") ended before the board's result"},
             error, failure))
      return false;
  }
  return true;
}

bool Sql::Open(const SeriesSettings* series, std::string& error) {
  RecordFailure failure;
  const auto until = std::chrono::steady_clock::now() + kOpenWait;
  for (;;) {
    const bool opened = Transaction(
        [&](std::string& e, RecordFailure& f) {
          if (!CreateSchema(e, f)) return false;
          if (series && !OpenSeries(*series, e, f)) return false;
          return SpoilOrphans(e, f);
        },
        error, failure);
    // Only a failure marked kForNow is tried again. The clock is read after an attempt, so one
    // that starts just inside the five seconds may still run past them.
    if (opened || failure != RecordFailure::kForNow || std::chrono::steady_clock::now() > until) {
      if (series) series_ = series->name;
      return opened;
    }
    std::this_thread::sleep_for(kOpenRetry);
  }
}

std::optional<std::uint64_t> Sql::Take(const std::string& port, std::string& cause,
                                       RecordFailure& failure) {
  std::uint64_t number = 0;
  const bool taken = Transaction(
      [&](std::string& e, RecordFailure& f) {
        std::vector<SqlRow> rows;
        // On PostgreSQL the row stays locked until the COMMIT, so a second station waits here and
        // then reads the `next` already moved on. SQLite adds no clause, as its write lock is held
        // from the start of the transaction.
        if (!Run("SELECT next, width, step FROM quobin_series WHERE name = ?1" + c_->LockRow(),
                 {series_}, e, f, &rows))
          return false;
        f = RecordFailure::kFinal;
        if (rows.empty()) return e = "the series " + series_ + " is not in the record", false;
        number = ToNumber(rows[0][0]);
        const std::uint64_t largest = Largest(static_cast<int>(ToNumber(rows[0][1])));
        const std::uint64_t step = ToNumber(rows[0][2]);
        if (number > largest) {
          e = "the serial numbers of the series " + series_ +
              " are used up: the next one does not fit in its bytes";
          return false;
        }
        f = RecordFailure::kNone;
        // When no number after this one fits, the series keeps one past the end, which
        // Open then refuses.
        const std::uint64_t after = largest - number < step ? largest + 1 : number + step;
        // With a largest number of 255 and a step of 10, taking 245 leaves room for 10 and stores
        // 255, while taking 250 leaves only 5 and stores 256. The new `next` and the 'taken' row
        // are committed together, so no number is passed over without a trace of who took it.
        return Run("UPDATE quobin_series SET next = ?2 WHERE name = ?1", {series_, Number(after)},
                   e, f) &&
               Run("INSERT INTO quobin_numbers (series, number, state, station, host, pid, port, "
                   "taken_at) VALUES (?1, ?2, 'taken', ?3, ?4, ?5, ?6, ?7)",
                   {series_, Number(number), station_, host_, std::to_string(pid_), port, UtcNow()},
                   e, f);
      },
      cause, failure);
  // The number counts only after a confirmed COMMIT. If the answer to the COMMIT is lost, the
  // record may hold the number as taken although none is returned; it is then skipped, not given
  // out twice.
  if (!taken) return std::nullopt;
  return number;
}

bool Sql::Finish(const BoardRecord& b, std::optional<std::uint64_t> taken, std::string& error,
                 RecordFailure& failure) {
  // The line's own key makes a line written twice (a COMMIT whose answer was lost, then
  // tried again) one line.
  const std::string uid =
      host_ + "/" + std::to_string(pid_) + "/" + UtcNowExact() + "/" + std::to_string(++lines_);
  const SqlValue serial = b.serial ? SqlValue(Number(*b.serial)) : std::nullopt;
  const SqlValue series = series_.empty() ? std::nullopt : SqlValue(series_);
  return Transaction(
      [&](std::string& e, RecordFailure& f) {
        if (!Run("INSERT INTO quobin_boards (uid, time, station, port, file, sha256, signature, "
                 "result, cause, series, serial, duration_s, recoveries, pages) VALUES (?1, ?2, "
                 "?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14) "
                 "ON CONFLICT (uid) DO NOTHING",
                 {uid, b.time, station_, b.port, b.file, b.sha256, b.signature,
                  std::string(b.passed ? "ok" : "failed"), b.cause, series, serial,
                  SecondsText(b.seconds), std::to_string(b.recoveries), std::to_string(b.pages)},
                 e, f))
          return false;
        // Without a number taken for this board, its line is all there is to write.
        if (!taken) return true;
        // A number is used only when the board passed and carries exactly that number. Both sides
        // are optionals, so a board without a serial does not match, and its number is spoiled.
        // The UPDATE touches only a row still 'taken', so a state settled earlier stays.
        const bool used = b.passed && b.serial == taken;
        return Run(
            "UPDATE quobin_numbers SET state = ?3, cause = ?4 "
            "WHERE series = ?1 AND number = ?2 AND state = 'taken'",
            {series_, Number(*taken), std::string(used ? "used" : "spoiled"),
             used ? std::string() : (b.cause.empty() ? "the board failed" : b.cause)},
            e, f);
      },
      error, failure);
}

bool Sql::History(const std::string& series, std::vector<BoardRecord>& boards, std::string& error) {
  RecordFailure failure;
  std::vector<SqlRow> rows;
  // An empty name asks for the boards of all series. The parameter list has to be emptied along
  // with the WHERE clause, since both engines refuse a parameter that the statement does not use.
  const std::string where = series.empty() ? "" : " WHERE series = ?1";
  const std::vector<SqlValue> params =
      series.empty() ? std::vector<SqlValue>{} : std::vector<SqlValue>{series};
  if (!c_->Connect(error, failure) ||
      !Run("SELECT time, station, port, file, sha256, signature, result, cause, series, serial, "
           "duration_s, recoveries, pages FROM quobin_boards" +
               where + " ORDER BY id",
           params, error, failure, &rows))
    return false;
  for (const SqlRow& r : rows) {
    BoardRecord b;
    b.time = Text(r[0]);
    b.station = Text(r[1]);
    b.port = Text(r[2]);
    b.file = Text(r[3]);
    b.sha256 = Text(r[4]);
    b.signature = Text(r[5]);
    b.passed = Text(r[6]) == "ok";
    b.cause = Text(r[7]);
    b.series = Text(r[8]);
    // The serial stays unset for NULL, so a board without a number differs from one with number 0.
    if (r[9]) b.serial = ToNumber(r[9]);
    b.seconds = std::atof(Text(r[10]).c_str());
    b.recoveries = std::atoi(Text(r[11]).c_str());
    b.pages = std::atoi(Text(r[12]).c_str());
    boards.push_back(b);
  }
  return true;
}

bool Sql::Numbers(const std::string& series, std::vector<NumberState>& numbers,
                  std::string& error) {
  RecordFailure failure;
  std::vector<SqlRow> rows;
  // As in History, an empty name drops the filter and its parameter together.
  const std::string where = series.empty() ? "" : " WHERE series = ?1";
  const std::vector<SqlValue> params =
      series.empty() ? std::vector<SqlValue>{} : std::vector<SqlValue>{series};
  if (!c_->Connect(error, failure) ||
      !Run("SELECT series, number, state, station, port, cause FROM quobin_numbers" + where +
               " ORDER BY series, number",
           params, error, failure, &rows))
    return false;
  for (const SqlRow& r : rows) {
    numbers.push_back({Text(r[0]), ToNumber(r[1]), Text(r[2]), Text(r[3]), Text(r[4]), Text(r[5])});
  }
  return true;
}

}  // namespace

std::unique_ptr<StationRecord> SqlRecord(std::unique_ptr<SqlConnection> connection,
                                         const std::string& station) {
  return std::make_unique<Sql>(std::move(connection), station);
}

}  // namespace quobin::flash
