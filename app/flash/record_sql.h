// The record in an SQL database, the same statements for SQLite and PostgreSQL: each engine
// gives a connection that runs one statement with text parameters (?1, ?2, ...) and says
// whether a failure is for now (a lost connection, a lock) or for good.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/flash/record.h"

namespace quobin::flash {

using SqlValue = std::optional<std::string>;  // none: NULL
using SqlRow = std::vector<SqlValue>;

class SqlConnection {
 public:
  virtual ~SqlConnection() = default;
  // Connects when not connected (again after a lost connection).
  virtual bool Connect(std::string& error, RecordFailure& failure) = 0;
  // One statement; its rows into `rows` when given.
  virtual bool Run(const std::string& sql, const std::vector<SqlValue>& params,
                   std::vector<SqlRow>* rows, std::string& error, RecordFailure& failure) = 0;
  // The engine's own words: the start of a transaction that will write (SQLite takes the
  // write lock at once, so two stations never both read the same next number), the clause
  // that locks a row read for a change, the statement that serialises creating the tables,
  // the query for whether a table exists (one row when it does), an id column.
  virtual std::string Begin() const = 0;
  virtual std::string LockRow() const = 0;
  virtual std::string SchemaLock() const = 0;
  virtual std::string TableExists() const = 0;
  virtual std::string IdColumn() const = 0;
  // What the person gave, for messages (never a password).
  virtual std::string Name() const = 0;
};

// The record in `connection` for `station` on this machine.
std::unique_ptr<StationRecord> SqlRecord(std::unique_ptr<SqlConnection> connection,
                                         const std::string& station);

// The engines: none with the reason when this build has no such engine.
std::unique_ptr<SqlConnection> SqliteConnection(const std::string& path, std::string& error);
std::unique_ptr<SqlConnection> PostgresqlConnection(const std::string& conninfo,
                                                    std::string& error);

}  // namespace quobin::flash
