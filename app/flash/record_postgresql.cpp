// The record in a PostgreSQL database, for stations on several machines. The connection is
// a libpq connection string, URI or service name; its password comes only from libpq's own
// password file or service file: a connection text that holds one is refused, and every
// message libpq gives back has the password it used taken out.
#include <libpq-fe.h>

#include <cstring>

#include "app/flash/record_sql.h"

namespace quobin::flash {

namespace {

// How long a connection attempt may take before the station tries again later, unless the
// connection text says otherwise (libpq's connect_timeout, whole seconds; 2 is its least).
constexpr const char* kConnectTimeoutS = "2";
// How long a statement waits for another station's row lock before it gives up for now.
constexpr const char* kLockWait = "SET lock_timeout = '250ms'";
// Serialises two stations creating the tables at once (an arbitrary key of this program's
// own, held to the end of the transaction).
constexpr const char* kSchemaLock = "SELECT pg_advisory_xact_lock(7104853123)";

void Quiet(void*, const char*) {}

// The connection text: a service name alone (no '=' and no URI) stands for service=NAME.
std::string Conninfo(const std::string& text) {
  if (text.find('=') != std::string::npos || text.rfind("postgresql://", 0) == 0 ||
      text.rfind("postgres://", 0) == 0 || text.empty())
    return text;
  return "service=" + text;
}

// Whether an error is one that trying again may mend: the connection (class 08), a lock
// or a deadlock, a server shutting down or starting, too many connections.
bool ForNow(const char* state) {
  if (state == nullptr) return true;  // no answer at all: the connection
  const std::string s = state;
  return s.rfind("08", 0) == 0 || s == "40001" || s == "40P01" || s == "55P03" ||
         s.rfind("57P", 0) == 0 || s.rfind("53", 0) == 0;
}

class Postgresql final : public SqlConnection {
 public:
  explicit Postgresql(std::string conninfo) : conninfo_(std::move(conninfo)) {}
  ~Postgresql() override {
    if (conn_) PQfinish(conn_);
  }

  bool Connect(std::string& error, RecordFailure& failure) override {
    if (conn_ && PQstatus(conn_) == CONNECTION_OK) return true;
    if (conn_) PQfinish(conn_);
    const char* keys[] = {"connect_timeout", "dbname", "application_name", nullptr};
    const char* values[] = {kConnectTimeoutS, conninfo_.c_str(), "quobin-flash", nullptr};
    conn_ = PQconnectdbParams(keys, values, 1);
    if (conn_ == nullptr) {
      failure = RecordFailure::kForNow;
      return error = "the PostgreSQL record: out of memory", false;
    }
    if (PQstatus(conn_) != CONNECTION_OK) {
      // A server that answers and refuses (no such database, the password wrong) will refuse
      // again; one that does not answer (stopped, starting, too slow) may answer later.
      failure = PQpingParams(keys, values, 1) == PQPING_OK ? RecordFailure::kFinal
                                                           : RecordFailure::kForNow;
      error = "cannot connect to the PostgreSQL record: " + Message();
      PQfinish(conn_);
      conn_ = nullptr;
      return false;
    }
    PQsetNoticeProcessor(conn_, Quiet, nullptr);
    return Run(kLockWait, {}, nullptr, error, failure);
  }

  bool Run(const std::string& sql, const std::vector<SqlValue>& params, std::vector<SqlRow>* rows,
           std::string& error, RecordFailure& failure) override {
    if (conn_ == nullptr || PQstatus(conn_) != CONNECTION_OK) {
      failure = RecordFailure::kForNow;
      return error = "the connection to the PostgreSQL record is lost", false;
    }
    // ?N in the shared statements is $N here.
    std::string text = sql;
    for (char& c : text) {
      if (c == '?') c = '$';
    }
    std::vector<const char*> values;
    for (const SqlValue& p : params) values.push_back(p ? p->c_str() : nullptr);
    PGresult* r = PQexecParams(conn_, text.c_str(), static_cast<int>(values.size()), nullptr,
                               values.data(), nullptr, nullptr, 0);
    const ExecStatusType status = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
      const bool lost = PQstatus(conn_) != CONNECTION_OK;
      failure = lost || ForNow(state) ? RecordFailure::kForNow : RecordFailure::kFinal;
      error = std::string(lost ? "the connection to the PostgreSQL record is lost: "
                               : "the PostgreSQL record: ") +
              Message();
      if (r) PQclear(r);
      return false;
    }
    if (rows) {
      for (int i = 0; i < PQntuples(r); ++i) {
        SqlRow row;
        for (int c = 0; c < PQnfields(r); ++c)
          row.push_back(PQgetisnull(r, i, c) ? std::nullopt : SqlValue(PQgetvalue(r, i, c)));
        rows->push_back(std::move(row));
      }
    }
    PQclear(r);
    return true;
  }

  std::string Begin() const override { return "BEGIN"; }
  std::string LockRow() const override { return " FOR UPDATE"; }
  std::string SchemaLock() const override { return kSchemaLock; }
  std::string TableExists() const override {
    return "SELECT 1 WHERE to_regclass(?1::text) IS NOT NULL";
  }
  std::string IdColumn() const override { return "BIGSERIAL PRIMARY KEY"; }
  std::string Name() const override { return "the PostgreSQL record"; }

 private:
  // libpq's last message on one line, without the password it used.
  std::string Message() const {
    std::string m = conn_ ? PQerrorMessage(conn_) : "";
    const char* password = conn_ ? PQpass(conn_) : nullptr;
    if (password && *password) {
      for (std::size_t at; (at = m.find(password)) != std::string::npos;)
        m.replace(at, std::strlen(password), "(password)");
    }
    for (char& c : m) {
      if (c == '\n' || c == '\t') c = ' ';
    }
    while (!m.empty() && m.back() == ' ') m.pop_back();
    return m.empty() ? "no answer" : m;
  }

  std::string conninfo_;
  PGconn* conn_ = nullptr;
};

}  // namespace

std::unique_ptr<SqlConnection> PostgresqlConnection(const std::string& text, std::string& error) {
  const std::string conninfo = Conninfo(text);
  char* parseError = nullptr;
  PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &parseError);
  if (options == nullptr) {
    // libpq's own words may quote the text, and so a password in it: they are not shown.
    if (parseError) PQfreemem(parseError);
    error =
        "--record postgresql: the connection text does not parse (give a libpq connection "
        "string such as \"host=/run/postgresql dbname=stations\", a URI or a service name)";
    return nullptr;
  }
  bool password = false;
  for (PQconninfoOption* o = options; o->keyword; ++o) {
    if (std::strcmp(o->keyword, "password") == 0 && o->val && *o->val) password = true;
  }
  PQconninfoFree(options);
  if (password) {
    error =
        "--record postgresql: the connection text holds a password; give it in libpq's "
        "password file (~/.pgpass, or PGPASSFILE) or the service file instead, where no "
        "process list or log shows it";
    return nullptr;
  }
  return std::make_unique<Postgresql>(conninfo);
}

}  // namespace quobin::flash
