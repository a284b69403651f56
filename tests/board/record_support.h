// Helpers of the station record's tests: a station process with a chosen set of processors
// (which sets how many boards it runs at once), its own process group and environment; a
// PostgreSQL server of the test's own in a temporary folder; and queries into the record
// from outside the tool (libsqlite3, libpq).
#pragma once

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/prctl.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/board/station_support.h"

#ifdef QUOBIN_TEST_LIBPQ
#include <libpq-fe.h>
#endif

namespace quobin::record_test {

using namespace station_test;

using Rows = std::vector<std::vector<std::string>>;  // NULL as "<null>"

// A process in `dir` with its output in a file, in a process group of its own, with extra
// environment and, when `cpus` > 0, only that many processors from `firstCpu` on.
class Child {
 public:
  Child(const std::vector<std::string>& args, const fs::path& dir, const fs::path& output,
        const std::map<std::string, std::string>& env = {}, int cpus = 0, int firstCpu = 0)
      : output_(output) {
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      if (cpus > 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        const long n = sysconf(_SC_NPROCESSORS_ONLN);
        for (int i = 0; i < cpus; ++i) CPU_SET((firstCpu + i) % n, &set);
        sched_setaffinity(0, sizeof set, &set);
      }
      for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
      testing::ExecWithOutput(args, dir, output);
    }
    setpgid(pid_, pid_);
  }
  ~Child() {
    if (pid_ > 0 && !exited_) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, &status_, 0);
    }
  }
  pid_t pid() const { return pid_; }
  void Signal(int sig) { kill(pid_, sig); }
  bool Wait(Clock::duration limit) {
    return WaitFor(
        [&] {
          if (!exited_ && waitpid(pid_, &status_, WNOHANG) == pid_) exited_ = true;
          return exited_;
        },
        limit);
  }
  // After the station was killed: its workers, orphaned and handed to this process (a
  // subreaper), end on their own; this waits for every one of its group.
  bool WaitForGroup(Clock::duration limit) {
    return WaitFor(
        [&] {
          int status;
          for (;;) {
            const pid_t got = waitpid(-pid_, &status, WNOHANG);
            if (got == pid_) exited_ = true;
            if (got < 0) return true;  // none left
            if (got == 0) return false;
          }
        },
        limit);
  }
  int status() const { return status_; }
  int ExitCode() const { return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }
  std::string Output() const { return ReadFile(output_); }

 private:
  fs::path output_;
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = 0;
};

// The rows of a query on an SQLite file, every value as text.
inline Rows SqliteQuery(const fs::path& file, const std::string& sql) {
  Rows rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "cannot open " << file;
    sqlite3_close(db);
    return rows;
  }
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
  while (rc == SQLITE_OK || rc == SQLITE_ROW) {
    rc = sqlite3_step(st);
    if (rc != SQLITE_ROW) break;
    std::vector<std::string> row;
    for (int c = 0; c < sqlite3_column_count(st); ++c) {
      const auto* t = sqlite3_column_text(st, c);
      row.push_back(t ? reinterpret_cast<const char*>(t) : "<null>");
    }
    rows.push_back(row);
  }
  EXPECT_EQ(rc, SQLITE_DONE) << sql << ": " << sqlite3_errmsg(db);
  sqlite3_finalize(st);
  sqlite3_close(db);
  return rows;
}

// One connection to an SQLite file that holds the write lock until it is let go (others may
// still read).
class SqliteLock {
 public:
  explicit SqliteLock(const fs::path& file) {
    sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_busy_timeout(db_, 5000);
    EXPECT_EQ(sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  }
  ~SqliteLock() { Release(); }
  void Release() {
    if (!db_) return;
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
    db_ = nullptr;
  }

 private:
  sqlite3* db_ = nullptr;
};

// The user a PostgreSQL server runs as: this one, or `nobody` when this is root (the server
// refuses to run as root).
struct ServerUser {
  uid_t uid;
  gid_t gid;
};
inline std::optional<ServerUser> UnprivilegedUser() {
  if (getuid() != 0) return ServerUser{getuid(), getgid()};
  const passwd* pw = getpwnam("nobody");
  if (pw == nullptr) return std::nullopt;
  return ServerUser{pw->pw_uid, pw->pw_gid};
}

// Runs a program as `user` and waits for it; its exit status, its output in `log`.
inline int RunAs(const ServerUser& user, const std::vector<std::string>& args,
                 const fs::path& log) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (getuid() == 0) {
      if (setgroups(0, nullptr) != 0 || setgid(user.gid) != 0 || setuid(user.uid) != 0) _exit(126);
    }
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A PostgreSQL server of the test's own: initdb in a temporary folder, listening only on a
// Unix socket in that folder, the superuser's password required (SCRAM) and given to the
// clients in a libpq password file. Absent server binaries: `why` says so and tests skip.
class PostgresServer {
 public:
  static constexpr const char* kUser = "quobin_test";
  static constexpr const char* kPassword = "Gl4sperlen-spiel_0815";

  bool Start(std::string& why) {
    const fs::path bin = QUOBIN_PG_BINDIR;
    if (!fs::exists(bin / "initdb") || !fs::exists(bin / "pg_ctl")) {
      why = "no PostgreSQL server here (initdb and pg_ctl not in " + bin.string() +
            "): install Debian's postgresql to run these tests";
      return false;
    }
    const auto user = UnprivilegedUser();
    if (!user) return why = "running as root and no user nobody to run the server as", false;
    user_ = *user;
    dir_ = fs::temp_directory_path() / ("quobin_pg_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    if (chown(dir_.c_str(), user_.uid, user_.gid) != 0) return why = "cannot chown", false;
    {
      std::ofstream(dir_ / "pw") << kPassword << "\n";
      [[maybe_unused]] int ignored = chown((dir_ / "pw").c_str(), user_.uid, user_.gid);
    }
    const fs::path log = dir_ / "server.log";
    if (RunAs(user_,
              {(bin / "initdb").string(), "-D", (dir_ / "data").string(), "-U", kUser,
               "--auth-local=scram-sha-256", "--auth-host=scram-sha-256",
               "--pwfile=" + (dir_ / "pw").string(), "-N", "-E", "UTF8", "--locale=C"},
              log) != 0)
      return why = "initdb failed: " + ReadFile(log), false;
    fs::remove(dir_ / "pw");
    passFile_ = dir_ / "pgpass";
    std::ofstream(passFile_) << "*:*:*:" << kUser << ":" << kPassword << "\n";
    fs::permissions(passFile_, fs::perms::owner_read | fs::perms::owner_write);
    if (!Up()) return why = "the server did not start: " + ReadFile(log), false;
    return true;
  }
  bool Up() {
    return RunAs(user_,
                 {std::string(QUOBIN_PG_BINDIR) + "/pg_ctl", "-D", (dir_ / "data").string(), "-l",
                  (dir_ / "server.log").string(), "-w", "-o",
                  "-c listen_addresses='' -k " + dir_.string(), "start"},
                 dir_ / "pg_ctl.log") == 0;
  }
  bool Down() {
    return RunAs(user_,
                 {std::string(QUOBIN_PG_BINDIR) + "/pg_ctl", "-D", (dir_ / "data").string(), "-m",
                  "fast", "-w", "stop"},
                 dir_ / "pg_ctl.log") == 0;
  }
  void Stop() {
    if (dir_.empty()) return;
    Down();
    fs::remove_all(dir_);
    dir_.clear();
  }
  // The connection text of a database (never with the password: that is in the file).
  std::string Conninfo(const std::string& db) const {
    return "host=" + dir_.string() + " user=" + kUser + " dbname=" + db;
  }
  const fs::path& passFile() const { return passFile_; }
  const fs::path& dir() const { return dir_; }

 private:
  ServerUser user_{};
  fs::path dir_;
  fs::path passFile_;
};

#ifdef QUOBIN_TEST_LIBPQ
// A connection of the test's own (the password from the password file).
class Pg {
 public:
  Pg(const PostgresServer& server, const std::string& db) {
    setenv("PGPASSFILE", server.passFile().c_str(), 1);
    conn_ = PQconnectdb(server.Conninfo(db).c_str());
    EXPECT_EQ(PQstatus(conn_), CONNECTION_OK) << PQerrorMessage(conn_);
  }
  ~Pg() { PQfinish(conn_); }
  Rows Query(const std::string& sql) {
    Rows rows;
    PGresult* r = PQexec(conn_, sql.c_str());
    const auto status = PQresultStatus(r);
    EXPECT_TRUE(status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK)
        << sql << ": " << PQerrorMessage(conn_);
    for (int i = 0; status == PGRES_TUPLES_OK && i < PQntuples(r); ++i) {
      std::vector<std::string> row;
      for (int c = 0; c < PQnfields(r); ++c)
        row.push_back(PQgetisnull(r, i, c) ? "<null>" : PQgetvalue(r, i, c));
      rows.push_back(row);
    }
    PQclear(r);
    return rows;
  }

 private:
  PGconn* conn_ = nullptr;
};
#endif

}  // namespace quobin::record_test
