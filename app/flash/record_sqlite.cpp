// The record in an SQLite file: one file, several stations on one machine, no server. Each
// writing transaction takes the file's write lock at its start (BEGIN IMMEDIATE), so two
// stations never read the same next number; the file is synced at each COMMIT
// (synchronous = FULL), so a number is on disk before a worker hears it.
#include <sqlite3.h>

#include "app/flash/record_sql.h"

namespace quobin::flash {

namespace {

// How long one statement waits for another station's lock before it gives up for now (the
// station tries again within its own bound): a transaction of the record takes a few
// milliseconds plus its fsync.
constexpr int kBusyWaitMs = 250;

class Sqlite final : public SqlConnection {
 public:
  explicit Sqlite(std::string path) : path_(std::move(path)) {}
  ~Sqlite() override {
    if (db_) sqlite3_close_v2(db_);
  }

  bool Connect(std::string& error, RecordFailure& failure) override {
    if (db_) return true;
    sqlite3* db = nullptr;
    const int rc =
        sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
      error = "cannot open " + Name() + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
      failure = RecordFailure::kFinal;
      if (db) sqlite3_close_v2(db);
      return false;
    }
    sqlite3_busy_timeout(db, kBusyWaitMs);
    sqlite3_extended_result_codes(db, 1);
    db_ = db;
    return Run("PRAGMA synchronous = FULL", {}, nullptr, error, failure) &&
           Run("PRAGMA foreign_keys = ON", {}, nullptr, error, failure);
  }

  bool Run(const std::string& sql, const std::vector<SqlValue>& params, std::vector<SqlRow>* rows,
           std::string& error, RecordFailure& failure) override {
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr);
    for (std::size_t i = 0; rc == SQLITE_OK && i < params.size(); ++i) {
      rc = params[i] ? sqlite3_bind_text(st, static_cast<int>(i + 1), params[i]->c_str(), -1,
                                         SQLITE_TRANSIENT)
                     : sqlite3_bind_null(st, static_cast<int>(i + 1));
    }
    while (rc == SQLITE_OK || rc == SQLITE_ROW) {
      rc = sqlite3_step(st);
      if (rc == SQLITE_ROW && rows) {
        SqlRow row;
        for (int c = 0; c < sqlite3_column_count(st); ++c) {
          const auto* text = sqlite3_column_text(st, c);
          row.push_back(text ? SqlValue(reinterpret_cast<const char*>(text)) : std::nullopt);
        }
        rows->push_back(std::move(row));
      }
    }
    if (rc != SQLITE_DONE) {
      const int primary = rc & 0xFF;
      failure = primary == SQLITE_BUSY || primary == SQLITE_LOCKED || primary == SQLITE_IOERR ||
                        primary == SQLITE_FULL
                    ? RecordFailure::kForNow
                    : RecordFailure::kFinal;
      error = Name() + ": " + sqlite3_errmsg(db_);
    }
    sqlite3_finalize(st);
    return rc == SQLITE_DONE;
  }

  std::string Begin() const override { return "BEGIN IMMEDIATE"; }
  std::string LockRow() const override { return ""; }
  std::string SchemaLock() const override { return ""; }
  std::string TableExists() const override {
    return "SELECT name FROM sqlite_master WHERE type = 'table' AND name = ?1";
  }
  std::string IdColumn() const override { return "INTEGER PRIMARY KEY AUTOINCREMENT"; }
  std::string Name() const override { return "the record " + path_; }

 private:
  std::string path_;
  sqlite3* db_ = nullptr;
};

}  // namespace

std::unique_ptr<SqlConnection> SqliteConnection(const std::string& path, std::string&) {
  return std::make_unique<Sqlite>(path);
}

}  // namespace quobin::flash
