// The station's record shared by several stations: the serial file, an SQLite file and a
// real PostgreSQL server that the test starts itself. Each board is a quobin-board process
// in the test's folder, on the real clock; a station's processors are limited so that it
// runs two boards at a time, and several stations fit the machine beside their boards.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "tests/board/record_support.h"

namespace quobin {
namespace {

using namespace record_test;

constexpr int kSerialAddress = 0x10;
constexpr std::uint64_t kFirst = 7000;
constexpr std::uint16_t kErased = 0xFFFF;
// Processors of a station: one for its parent, two for the boards it runs at once.
constexpr int kStationCpus = 3;

enum class Keeper { kFile, kSqlite, kPostgresql };

std::string KeeperName(const ::testing::TestParamInfo<Keeper>& info) {
  switch (info.param) {
    case Keeper::kFile:
      return "SerialFile";
    case Keeper::kSqlite:
      return "Sqlite";
    case Keeper::kPostgresql:
      return "Postgresql";
  }
  return "?";
}

class RecordTest : public ::testing::TestWithParam<Keeper> {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->name());
    std::replace(name.begin(), name.end(), '/', '_');
    dir = fs::temp_directory_path() / ("quobin_record_" + std::to_string(getpid()) + "_" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    if (GetParam() == Keeper::kPostgresql) {
#ifndef QUOBIN_TEST_LIBPQ
      GTEST_SKIP() << "this build has no libpq: the PostgreSQL record is not tested";
#else
      std::string why;
      if (!server.Start(why)) GTEST_SKIP() << why;
      Pg(server, "postgres").Query("CREATE DATABASE stations");
#endif
    }
  }
  void TearDown() override {
    boards.clear();
    server.Stop();
    if (!HasFailure()) fs::remove_all(dir);
  }

  std::vector<std::string> RecordArgs() const {
    switch (GetParam()) {
      case Keeper::kFile:
        return {"--serial-file", "serial.txt"};
      case Keeper::kSqlite:
        return {"--record", "sqlite:record.sqlite"};
      case Keeper::kPostgresql:
        return {"--record", "postgresql:" + server.Conninfo("stations")};
    }
    return {};
  }
  std::map<std::string, std::string> Env() const {
    if (GetParam() != Keeper::kPostgresql) return {};
    return {{"PGPASSFILE", server.passFile().string()}};
  }
  Rows Query(const std::string& sql) {
    if (GetParam() == Keeper::kSqlite) return SqliteQuery(dir / "record.sqlite", sql);
#ifdef QUOBIN_TEST_LIBPQ
    if (GetParam() == Keeper::kPostgresql) return Pg(server, "stations").Query(sql);
#endif
    ADD_FAILURE() << "the serial file has no tables";
    return {};
  }
  // The next number the record holds for the default series.
  std::uint64_t Next() {
    if (GetParam() == Keeper::kFile) return std::stoull("0" + ReadFile(dir / "serial.txt"));
    const Rows r = Query("SELECT next FROM quobin_series WHERE name = 'default'");
    return r.empty() ? 0 : std::stoull(r[0][0]);
  }

  // Boards serving dir/NAME/COM1, their EEPROM kept in ee_NAME.bin.
  void StartBoards(const std::vector<std::string>& names) {
    for (const std::string& n : names) {
      fs::create_directories(dir / n);
      fs::remove(Port(n));
      boards[n] = std::make_unique<Child>(
          std::vector<std::string>{QUOBIN_BOARD_EXE, "--headless", "--dir", n, "--port", "COM1",
                                   "--dump-eeprom", "ee_" + n + ".bin"},
          dir, dir / ("board_" + n + ".out"));
    }
    for (const std::string& n : names)
      ASSERT_TRUE(WaitFor([&] { return IsSocket(Port(n)); }, kStartLimit)) << n;
  }
  fs::path Port(const std::string& name) const {
    return dir / name / "COM1";
  }
  std::string Ports(const std::vector<std::string>& names) const {
    std::string ports;
    for (const std::string& n : names) ports += (ports.empty() ? "" : ",") + Port(n).string();
    return ports;
  }
  std::uint64_t SerialOf(const std::string& board) const {
    return SerialIn(dir / ("ee_" + board + ".bin"), kSerialAddress);
  }
  std::unique_ptr<Child> Station(const std::string& out, std::vector<std::string> args,
                                 int cpus = kStationCpus, int firstCpu = 0) {
    args.insert(args.begin(), QUOBIN_FLASH_EXE);
    return std::make_unique<Child>(args, dir, dir / out, Env(), cpus, firstCpu);
  }
  // A station's arguments for `ports` with the record and the series from `first` on.
  std::vector<std::string> Args(const std::vector<std::string>& names,
                                const std::vector<std::string>& more = {},
                                std::uint64_t first = kFirst) const {
    std::vector<std::string> a = {"--ports", Ports(names), "--serial",
                                  std::to_string(kSerialAddress) + ":" + std::to_string(first)};
    const std::vector<std::string> r = RecordArgs();
    a.insert(a.end(), r.begin(), r.end());
    a.insert(a.end(), more.begin(), more.end());
    a.push_back(FixturePath("counter.hex"));
    return a;
  }
  std::string Finished(Child& station, int code) {
    EXPECT_TRUE(station.Wait(kUploadLimit));
    const std::string out = station.Output();
    EXPECT_EQ(station.ExitCode(), code) << out;
    return out;
  }

  // What a test does to make the record refuse writes for now, and to let it go again: a
  // folder where the serial file's temporary file goes, another connection's lock.
  void Block() {
    switch (GetParam()) {
      case Keeper::kFile:
        fs::create_directory(dir / "serial.txt.tmp");
        break;
      case Keeper::kSqlite:
        sqliteLock = std::make_unique<SqliteLock>(dir / "record.sqlite");
        break;
      case Keeper::kPostgresql:
#ifdef QUOBIN_TEST_LIBPQ
        pgLock = std::make_unique<Pg>(server, "stations");
        pgLock->Query("BEGIN");
        pgLock->Query("SELECT * FROM quobin_series FOR UPDATE");
#endif
        break;
    }
  }
  void Release() {
    fs::remove(dir / "serial.txt.tmp");
    sqliteLock.reset();
#ifdef QUOBIN_TEST_LIBPQ
    if (pgLock) pgLock->Query("ROLLBACK");
    pgLock.reset();
#endif
  }
  // The words each keeper's cause holds when it stays blocked.
  std::string BlockedCause() const {
    switch (GetParam()) {
      case Keeper::kFile:
        return "cannot write serial.txt.tmp";
      case Keeper::kSqlite:
        return "database is locked";
      case Keeper::kPostgresql:
        return "lock timeout";
    }
    return {};
  }

  fs::path dir;
  PostgresServer server;
  std::map<std::string, std::unique_ptr<Child>> boards;
  std::unique_ptr<SqliteLock> sqliteLock;
#ifdef QUOBIN_TEST_LIBPQ
  std::unique_ptr<Pg> pgLock;
#endif
};

// --- Every keeper: the faults a number must survive -----------------------------------------

using RecordFaultTest = RecordTest;

// The record refuses writes from the moment the board is being programmed: the board, whose
// flash passed, waits for its number, then fails naming why and holds no number; the record
// still holds the old next number, and the board's line reaches it once it is free again.
TEST_P(RecordFaultTest, ARecordThatCannotBeWrittenGivesNoNumber) {
  StartBoards({"p1"});
  auto station = Station("station.out", Args({"p1"}, {"--log", "log.csv"}));
  Child& board = *boards["p1"];
  ASSERT_TRUE(WaitFor([&] { return Contains(board.Output(), "tool connected"); }, kUploadLimit));
  Block();
  ASSERT_TRUE(WaitFor([&] { return Contains(station->Output(), "COM1: "); }, kUploadLimit))
      << station->Output();
  Release();
  const std::string out = Finished(*station, 1);
  EXPECT_TRUE(Matches(out, "p1/COM1 waits for its serial number: %" + BlockedCause())) << out;
  EXPECT_TRUE(Matches(out, "p1/COM1: failed, 5 pages, %: %" + BlockedCause())) << out;
  EXPECT_FALSE(Contains(out, ", serial ")) << out;
  EXPECT_EQ(SerialOf("p1"), kErased);
  EXPECT_EQ(Next(), kFirst);
  if (GetParam() != Keeper::kFile) {
    EXPECT_TRUE(Query("SELECT * FROM quobin_numbers").empty());
    const Rows lines = Query("SELECT result, serial, cause FROM quobin_boards");
    ASSERT_EQ(lines.size(), 1u) << out;
    EXPECT_EQ(lines[0][0], "failed");
    EXPECT_EQ(lines[0][1], "<null>");
    EXPECT_TRUE(Contains(lines[0][2], BlockedCause())) << lines[0][2];
  }
  const auto log = CsvRows(ReadFile(dir / "log.csv"));
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1][7], "");
}

// The series' last numbers go while boards are being programmed: one byte from 250 in steps
// of 3 holds 250 and 253; the third board finds none, fails and holds nothing (never 256
// wrapped to 0), and the record, one past the end, is refused from then on.
TEST_P(RecordFaultTest, NumbersThatRunOutMidRunGiveNone) {
  const std::vector<std::string> names = {"p1", "p2", "p3"};
  StartBoards(names);
  std::vector<std::string> args = Args(names, {"--serial-bytes", "1"}, 250);
  args[3] += ":3";                                                // ADDR:START:STEP
  auto station = Station("station.out", args, kStationCpus + 1);  // the three at once
  const std::string out = Finished(*station, 1);
  std::multiset<std::uint64_t> held;
  int none = 0;
  for (const std::string& n : names) {
    const std::uint64_t v = SerialOf(n);
    EXPECT_EQ(v >> 8, 0xFFu) << n;  // the byte after the number is as erased
    if ((v & 0xFF) == 0xFF) {
      ++none;
      EXPECT_TRUE(Matches(out, Port(n).string() + ": failed, 5 pages, %used up")) << out;
    } else {
      held.insert(v & 0xFF);
    }
  }
  EXPECT_EQ(none, 1) << out;
  EXPECT_EQ(held, (std::multiset<std::uint64_t>{250, 253})) << out;
  EXPECT_EQ(Next(), 256u);
  if (GetParam() != Keeper::kFile) {
    EXPECT_EQ(Query("SELECT number, state FROM quobin_numbers ORDER BY number"),
              (Rows{{"250", "used"}, {"253", "used"}}));
  }
  auto again = Station("again.out", args);
  const std::string refused = Finished(*again, 2);
  EXPECT_TRUE(Contains(refused, "does not fit in 1 bytes")) << refused;
}

// The board goes between the hand-out of its number and the read-back (its program stopped
// while the number is made durable, then killed): it is failed with no serial number, and
// its number is never handed out again; in a database it is marked spoiled with the cause.
TEST_P(RecordFaultTest, ABoardLostBeforeTheReadBackHoldsNoNumber) {
  StartBoards({"p1"});
  auto station = Station("station.out", Args({"p1"}));
  Child& board = *boards["p1"];
  ASSERT_TRUE(WaitFor([&] { return Contains(board.Output(), "tool connected"); }, kUploadLimit));
  Block();
  ASSERT_TRUE(WaitFor([&] { return Contains(station->Output(), "waits for its serial number"); },
                      kUploadLimit))
      << station->Output();
  board.Signal(SIGSTOP);
  Release();
  ASSERT_TRUE(WaitFor([&] { return Next() == kFirst + 1; }, kUploadLimit));
  kill(-board.pid(), SIGKILL);
  ASSERT_TRUE(board.Wait(kExitLimit));
  const std::string out = Finished(*station, 1);
  EXPECT_TRUE(Matches(out, "p1/COM1: failed, 5 pages")) << out;
  EXPECT_FALSE(Contains(out, ", serial ")) << out;
  if (GetParam() != Keeper::kFile) {
    const Rows n = Query("SELECT number, state, cause FROM quobin_numbers");
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(n[0][0], std::to_string(kFirst));
    EXPECT_EQ(n[0][1], "spoiled");
    EXPECT_FALSE(n[0][2].empty());
    EXPECT_EQ(Query("SELECT result, serial FROM quobin_boards"), (Rows{{"failed", "<null>"}}));
  }
  // The next board gets the number after it.
  boards.clear();
  StartBoards({"p2"});
  auto next = Station("next.out", Args({"p2"}));
  const std::string second = Finished(*next, 0);
  EXPECT_EQ(SerialOf("p2"), kFirst + 1) << second;
}

INSTANTIATE_TEST_SUITE_P(Keepers, RecordFaultTest,
                         ::testing::Values(Keeper::kFile, Keeper::kSqlite, Keeper::kPostgresql),
                         KeeperName);

// --- The shared record: SQLite and PostgreSQL -------------------------------------------------

using SharedRecordTest = RecordTest;

// Three stations in three processes, eight boards each, one series: 24 boards passed with 24
// distinct consecutive numbers, 24 lines in the record and 24 numbers used.
TEST_P(SharedRecordTest, ThreeStationsShareOneSeries) {
  constexpr int kStations = 3, kEach = 8;
  std::vector<std::vector<std::string>> names(kStations);
  std::vector<std::string> all;
  for (int s = 0; s < kStations; ++s) {
    for (int b = 0; b < kEach; ++b) {
      names[s].push_back("s" + std::to_string(s + 1) + "b" + std::to_string(b + 1));
      all.push_back(names[s].back());
    }
  }
  StartBoards(all);
  std::vector<std::unique_ptr<Child>> stations;
  for (int s = 0; s < kStations; ++s) {
    stations.push_back(Station("station" + std::to_string(s + 1) + ".out",
                               Args(names[s], {"--station", "s" + std::to_string(s + 1)}),
                               kStationCpus, s * kStationCpus));
  }
  for (auto& s : stations) Finished(*s, 0);
  std::set<std::uint64_t> held, wanted;
  for (const std::string& n : all) held.insert(SerialOf(n));
  for (int k = 0; k < kStations * kEach; ++k) wanted.insert(kFirst + k);
  EXPECT_EQ(held, wanted);
  const Rows lines = Query("SELECT station, result, serial FROM quobin_boards");
  ASSERT_EQ(lines.size(), wanted.size());
  std::set<std::uint64_t> recorded;
  std::map<std::string, int> perStation;
  for (const auto& l : lines) {
    EXPECT_EQ(l[1], "ok");
    recorded.insert(std::stoull(l[2]));
    ++perStation[l[0]];
  }
  EXPECT_EQ(recorded, wanted);
  EXPECT_EQ(perStation, (std::map<std::string, int>{{"s1", 8}, {"s2", 8}, {"s3", 8}}));
  EXPECT_EQ(Query("SELECT count(*) FROM quobin_numbers WHERE state = 'used'"), (Rows{{"24"}}));
  EXPECT_EQ(Next(), kFirst + 24);
}

// Ten runs of three stations, two boards each, each station killed at a random moment: no
// number is ever in two boards or two lines, every number handed out is in the record, and
// once the stations are gone none is left taken: each used by one passed board, or spoiled
// with its cause.
TEST_P(SharedRecordTest, StationsKilledAtRandomMoments) {
  constexpr int kRuns = 10, kStations = 3;
  // A little more than a run of the fast profile over counter.hex on a loaded machine, so
  // that kills fall before, at and after the numbers' hand-out.
  constexpr int kKillWithinMs = 3500;
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0);
  std::vector<std::vector<std::string>> names(kStations);
  std::vector<std::string> all;
  for (int s = 0; s < kStations; ++s) {
    for (int b = 0; b < 2; ++b) {
      names[s].push_back("s" + std::to_string(s + 1) + "b" + std::to_string(b + 1));
      all.push_back(names[s].back());
    }
  }
  StartBoards(all);
  std::mt19937 random(std::random_device{}());
  std::string times;
  for (int run = 0; run < kRuns; ++run) {
    std::vector<std::unique_ptr<Child>> stations;
    std::vector<int> killAt;
    for (int s = 0; s < kStations; ++s) {
      stations.push_back(Station("station" + std::to_string(s + 1) + ".out",
                                 Args(names[s], {"--fast", "--station", "s" + std::to_string(s)}),
                                 kStationCpus, s * kStationCpus));
      killAt.push_back(std::uniform_int_distribution<int>(0, kKillWithinMs)(random));
      times += std::to_string(killAt.back()) + " ";
    }
    const auto start = Clock::now();
    for (int s = 0; s < kStations; ++s) {
      std::this_thread::sleep_until(start + std::chrono::milliseconds(killAt[s]));
      stations[s]->Signal(SIGKILL);
    }
    for (auto& s : stations) ASSERT_TRUE(s->WaitForGroup(kUploadLimit));
    std::map<std::uint64_t, std::string> inBoards;
    for (const std::string& n : all) {
      const std::uint64_t v = SerialOf(n);
      if (v == kErased) continue;
      EXPECT_TRUE(inBoards.emplace(v, n).second) << v << " in " << n << " and " << inBoards[v];
      EXPECT_EQ(Query("SELECT count(*) FROM quobin_numbers WHERE number = " + std::to_string(v)),
                (Rows{{"1"}}))
          << v << " (kill times " << times << ")";
    }
  }
  // Opening the record once the stations are gone marks what they left taken.
  auto history = Station("history.out", {"--record", RecordArgs()[1], "--history"}, 0);
  Finished(*history, 0);
  const std::uint64_t next = Next();
  const Rows numbers = Query("SELECT number, state, cause FROM quobin_numbers ORDER BY number");
  ASSERT_EQ(numbers.size(), next - kFirst) << "every number handed out is in the record";
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    const auto& n = numbers[i];
    EXPECT_EQ(std::stoull(n[0]), kFirst + i);
    EXPECT_TRUE(n[1] == "used" || n[1] == "spoiled") << n[0] << " " << n[1];
    if (n[1] == "spoiled") {
      EXPECT_FALSE(n[2].empty()) << n[0];
    }
    if (n[1] == "used") {
      EXPECT_EQ(Query("SELECT result FROM quobin_boards WHERE serial = " + n[0]), (Rows{{"ok"}}))
          << n[0];
    }
  }
  const Rows lines = Query(
      "SELECT count(*), count(DISTINCT serial), count(serial) FROM quobin_boards WHERE "
      "time <> '' AND port <> '' AND length(sha256) = 64 AND result IN ('ok', 'failed')");
  const Rows total = Query("SELECT count(*) FROM quobin_boards");
  EXPECT_EQ(lines[0][0], total[0][0]) << "every line whole";
  std::cout << "kill times (ms): " << times << "\nnumbers handed out " << numbers.size()
            << ", board lines " << total[0][0] << ", with a serial " << lines[0][2] << "\n";
  EXPECT_EQ(lines[0][1], lines[0][2]) << "no serial in two lines";
}

// Two series side by side in one record, each with its own address, width and numbers, for
// two stations at once.
TEST_P(SharedRecordTest, TwoSeriesLiveSideBySide) {
  StartBoards({"a1", "b1"});
  const std::vector<std::string> record = RecordArgs();
  std::vector<std::string> a = {"--ports", Port("a1").string(), "--serial", "16:100", "--series",
                                "lamps",   "--product",         "Lampe"};
  std::vector<std::string> b = {
      "--ports", Port("b1").string(), "--serial", "20:50", "--serial-bytes",
      "1",       "--series",          "bells"};
  for (auto* args : {&a, &b}) {
    args->insert(args->end(), record.begin(), record.end());
    args->push_back(FixturePath("counter.hex"));
  }
  auto first = Station("a.out", a, 2, 0);
  auto second = Station("b.out", b, 2, 2);
  Finished(*first, 0);
  Finished(*second, 0);
  EXPECT_EQ(SerialIn(dir / "ee_a1.bin", 16), 100u);
  EXPECT_EQ(SerialIn(dir / "ee_b1.bin", 20), 0xFF00u | 50u);  // one byte; the next erased
  EXPECT_EQ(Query("SELECT name, product, address, width, next FROM quobin_series ORDER BY name"),
            (Rows{{"bells", "", "20", "1", "51"}, {"lamps", "Lampe", "16", "2", "101"}}));
  EXPECT_EQ(Query("SELECT series, number, state FROM quobin_numbers ORDER BY series"),
            (Rows{{"bells", "50", "used"}, {"lamps", "100", "used"}}));
  auto history =
      Station("history.out", {record[0], record[1], "--history", "--series", "bells"}, 0);
  const std::string out = Finished(*history, 0);
  EXPECT_TRUE(Matches(out, "b1/COM1 %ok %bells %50 ")) << out;
  EXPECT_FALSE(Contains(out, "a1/COM1")) << out;
}

INSTANTIATE_TEST_SUITE_P(Keepers, SharedRecordTest,
                         ::testing::Values(Keeper::kSqlite, Keeper::kPostgresql), KeeperName);

// --- Bad input: refused before any board is touched --------------------------------------

using RecordInputTest = RecordTest;

TEST_P(RecordInputTest, BadRecordsAreRefusedBeforeAnyBoardIsTouched) {
  StartBoards({"p1"});
  const bool sqlite = GetParam() == Keeper::kSqlite;
  // A record of its own, created by reading it.
  auto create = Station("create.out", {"--record", RecordArgs()[1], "--history"}, 0);
  Finished(*create, 0);
  Query(
      "INSERT INTO quobin_series (name, product, address, width, step, next) "
      "VALUES ('small', '', 16, 1, 1, 256)");
  struct Case {
    std::vector<std::string> args;
    std::string said;
  };
  const std::string hex = FixturePath("counter.hex");
  const std::string port = Port("p1").string();
  const std::string elsewhere =
      sqlite ? "sqlite:no/such/folder/r.sqlite"
             : "postgresql:" + server.Conninfo("stations")
                                   .replace(server.Conninfo("stations").find("dbname=stations"), 15,
                                            "dbname=nosuch");
  const Case cases[] = {
      {{"--ports", port, "--serial", "16", "--record", elsewhere, hex},
       sqlite ? "cannot open the record no/such/folder/r.sqlite" : "\"nosuch\" does not exist"},
      {{"--ports", port, "--serial", "16", "--serial-bytes", "1", "--series", "small",
        RecordArgs()[0], RecordArgs()[1], hex},
       "the next serial number 256 of the series small"},
      {{"--ports", port, "--serial", "17", "--serial-bytes", "1", "--series", "small",
        RecordArgs()[0], RecordArgs()[1], hex},
       "is address 16, 1 bytes, step 1; the options say address 17"},
      {{"--ports", port, "--serial", "16", "--serial-file", "s.txt", RecordArgs()[0],
        RecordArgs()[1], hex},
       "--serial-file and --record both keep the numbers"},
  };
  for (const Case& c : cases) {
    auto station = Station("station.out", c.args, 0);
    const std::string out = Finished(*station, 2);
    EXPECT_TRUE(Contains(out, c.said)) << out;
  }
  Query("UPDATE quobin_schema SET version = 2");
  auto newer = Station("station.out", Args({"p1"}), 0);
  const std::string out = Finished(*newer, 2);
  EXPECT_TRUE(
      Contains(out, "holds a record of schema version 2; this quobin-flash knows version 1"))
      << out;
  EXPECT_FALSE(Contains(boards["p1"]->Output(), "tool connected")) << boards["p1"]->Output();
}

INSTANTIATE_TEST_SUITE_P(Keepers, RecordInputTest,
                         ::testing::Values(Keeper::kSqlite, Keeper::kPostgresql), KeeperName);

// --- PostgreSQL only --------------------------------------------------------------------------

using PostgresqlRecordTest = RecordTest;

// The server stops while a station runs one board at a time: the board that waits for its
// number meanwhile fails naming the lost connection and holds none; once the server is back,
// the next board gets the number after the last one used, and every line is in the record.
TEST_P(PostgresqlRecordTest, AServerStoppedMidRunGivesNoNumberTwice) {
  const std::vector<std::string> names = {"p1", "p2", "p3"};
  StartBoards(names);
  auto station = Station("station.out", Args(names), 2);  // one board at a time
  ASSERT_TRUE(WaitFor([&] { return Contains(station->Output(), ": ok"); }, kUploadLimit))
      << station->Output();
  ASSERT_TRUE(server.Down());
  ASSERT_TRUE(WaitFor([&] { return Contains(station->Output(), ": failed"); }, kUploadLimit))
      << station->Output();
  ASSERT_TRUE(server.Up());
  const std::string out = Finished(*station, 1);
  EXPECT_TRUE(Matches(out, ": failed, 5 pages, %cannot connect to the PostgreSQL record")) << out;
  std::multiset<std::uint64_t> held;
  for (const std::string& n : names) held.insert(SerialOf(n));
  EXPECT_EQ(held, (std::multiset<std::uint64_t>{kFirst, kFirst + 1, kErased})) << out;
  EXPECT_EQ(Query("SELECT result, serial FROM quobin_boards ORDER BY id"),
            (Rows{{"ok", std::to_string(kFirst)},
                  {"failed", "<null>"},
                  {"ok", std::to_string(kFirst + 1)}}))
      << out;
  EXPECT_EQ(Query("SELECT state FROM quobin_numbers ORDER BY number"), (Rows{{"used"}, {"used"}}));
}

// Whether any process's command line holds `text` (what ps shows).
bool InAnyCommandLine(const std::string& text) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (Contains(ReadFile(entry.path() / "cmdline"), text)) return true;
  }
  return false;
}

// The server asks for a password, which the station has only from libpq's password file: it
// works, and the password is in no command line, output, log or record. Without the file
// the station is refused (exit 2); a connection text holding a password is refused without
// being shown.
TEST_P(PostgresqlRecordTest, ThePasswordComesOnlyFromThePasswordFile) {
  const std::string password = PostgresServer::kPassword;
  StartBoards({"p1"});
  auto station = Station("station.out", Args({"p1"}, {"--log", "log.csv"}));
  bool seen = false;
  while (!station->Wait(std::chrono::milliseconds(50))) seen = seen || InAnyCommandLine(password);
  EXPECT_FALSE(seen);
  const std::string out = station->Output();
  EXPECT_EQ(station->ExitCode(), 0) << out;
  auto exported = Station("export.out", {"--record", RecordArgs()[1], "--export-csv", "x.csv"});
  Finished(*exported, 0);
  EXPECT_EQ(CsvRows(ReadFile(dir / "x.csv")).size(), 2u);
  std::string everything = out + ReadFile(dir / "log.csv") + ReadFile(dir / "x.csv");
  for (const char* table : {"quobin_boards", "quobin_numbers", "quobin_series"}) {
    for (const auto& row : Query(std::string("SELECT * FROM ") + table)) {
      for (const auto& v : row) everything += v + "\n";
    }
  }
  EXPECT_FALSE(Contains(everything, password));
  EXPECT_TRUE(Contains(everything, "p1")) << everything;

  std::ofstream(dir / "empty");
  auto without = std::make_unique<Child>(
      std::vector<std::string>{QUOBIN_FLASH_EXE, "--record", RecordArgs()[1], "--history"}, dir,
      dir / "without.out", std::map<std::string, std::string>{{"PGPASSFILE", "empty"}});
  ASSERT_TRUE(without->Wait(kExitLimit));
  EXPECT_EQ(without->ExitCode(), 2);
  EXPECT_TRUE(Contains(without->Output(), "password")) << without->Output();
  auto given =
      Station("given.out", {"--record", RecordArgs()[1] + " password=" + password, "--history"}, 0);
  const std::string refused = Finished(*given, 2);
  EXPECT_TRUE(Contains(refused, "holds a password; give it in libpq's password file")) << refused;
  EXPECT_FALSE(Contains(refused + without->Output(), password));
}

INSTANTIATE_TEST_SUITE_P(Keepers, PostgresqlRecordTest, ::testing::Values(Keeper::kPostgresql),
                         KeeperName);

#ifndef QUOBIN_TEST_LIBPQ
// A build without libpq says so plainly, before any board is touched.
TEST(RecordWithoutPostgresql, TheBuildSaysItHasNone) {
  const fs::path dir = fs::temp_directory_path();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--record", "postgresql:dbname=boards", "--history"},
        std::vector<std::string>{"--port", "nowhere", "--serial", "16", "--record",
                                 "postgresql:dbname=boards", FixturePath("counter.hex")}}) {
    std::vector<std::string> argv = {QUOBIN_FLASH_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    Child flash(argv, dir, dir / ("quobin_no_pg_" + std::to_string(getpid()) + ".out"));
    ASSERT_TRUE(flash.Wait(kExitLimit));
    EXPECT_EQ(flash.ExitCode(), 2);
    EXPECT_TRUE(Contains(flash.Output(), "this build of quobin-flash has no PostgreSQL"))
        << flash.Output();
  }
}
#endif

}  // namespace
}  // namespace quobin
