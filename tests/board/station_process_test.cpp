// quobin-flash as a programming station, through quobin-board processes: each board a program
// serving its socket in the test's folder, the station reaching them by path (never by a COM
// name whose absence would mean the machine's own serial port). On the real clock, with the
// window's upload profile and a program of five pages, a few seconds a board: its fixed waits
// ride out a board program that the shared machine holds up, where the fast profile's bound
// on a busy chip (10 ms) fails the board.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/board/station_support.h"

namespace quobin {
namespace {

using namespace station_test;

constexpr int kBoards = 8;
constexpr int kSerialAddress = 0x10;
constexpr std::uint64_t kFirstSerial = 4000;

class StationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir = fs::temp_directory_path() /
          ("quobin_station_" + std::to_string(getpid()) + "_" + info->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override {
    boards.clear();
    if (!HasFailure()) fs::remove_all(dir);
  }

  // Board i (1 to 9) serving dir/COMi, its EEPROM and flash kept in ee<i>.bin and fl<i>.bin.
  void StartBoards(int count, int odd = 0, const std::vector<std::string>& oddArgs = {}) {
    for (int i = 1; i <= count; ++i) {
      std::vector<std::string> args = {QUOBIN_BOARD_EXE, "--headless",
                                       "--port",         "COM" + std::to_string(i),
                                       "--dump-eeprom",  "ee" + std::to_string(i) + ".bin",
                                       "--dump-flash",   "fl" + std::to_string(i) + ".bin"};
      if (i == odd) args.insert(args.end(), oddArgs.begin(), oddArgs.end());
      // A board killed in an earlier case left its socket behind: the new board's socket is
      // the one to wait for.
      fs::remove(Port(i));
      boards.push_back(std::make_unique<Process>(args, dir, dir / Out(i)));
    }
    for (int i = 1; i <= count; ++i)
      ASSERT_TRUE(WaitFor([&] { return IsSocket(Port(i)); }, kStartLimit)) << Port(i);
  }
  fs::path Port(int i) const { return dir / ("COM" + std::to_string(i)); }
  // The last lines each board noted, for a failure's message: what the board saw of the tool.
  std::string BoardTails(int count) const {
    constexpr std::size_t kLines = 8;
    std::string all;
    for (int i = 1; i <= count; ++i) {
      std::vector<std::string> lines;
      std::istringstream in(ReadFile(dir / Out(i)));
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      all += "board " + std::to_string(i) + ":\n";
      for (std::size_t k = lines.size() > kLines ? lines.size() - kLines : 0; k < lines.size(); ++k)
        all += lines[k] + "\n";
    }
    return all;
  }
  static std::string Out(int i) { return "board" + std::to_string(i) + ".out"; }
  std::string Ports(int count) const {
    std::string ports;
    for (int i = 1; i <= count; ++i) ports += (i > 1 ? "," : "") + Port(i).string();
    return ports;
  }
  std::unique_ptr<Process> Station(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {QUOBIN_FLASH_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<Process>(argv, dir, dir / "station.out");
  }
  std::vector<std::string> SerialArgs() const {
    return {"--serial",      std::to_string(kSerialAddress) + ":" + std::to_string(kFirstSerial),
            "--serial-file", "serial.txt",
            "--log",         "log.csv"};
  }
  std::uint64_t SerialOf(int i) const {
    return SerialIn(dir / ("ee" + std::to_string(i) + ".bin"), kSerialAddress);
  }

  fs::path dir;
  std::vector<std::unique_ptr<Process>> boards;
};

// Eight boards in one run: each holds the file and exactly one of the numbers N to N+7, the
// log has a line for each, the serial file the number after them.
TEST_F(StationTest, EightBoardsEachGetTheFileAndOneNumber) {
  StartBoards(kBoards);
  std::vector<std::string> args = {"--ports", Ports(kBoards), "--verify"};
  const std::vector<std::string> serial = SerialArgs();
  args.insert(args.end(), serial.begin(), serial.end());
  args.push_back(FixturePath("counter.hex"));
  auto station = Station(args);
  const std::string out = FinishedWith(*station, 0);

  const std::string image = ReadFile(FixturePath("counter.bin"));
  std::set<std::uint64_t> numbers;
  for (int i = 1; i <= kBoards; ++i) {
    const std::string flash = ReadFile(dir / ("fl" + std::to_string(i) + ".bin"));
    ASSERT_GE(flash.size(), image.size());
    EXPECT_EQ(flash.substr(0, image.size()), image) << "board " << i;
    numbers.insert(SerialOf(i));
    EXPECT_TRUE(Contains(out, Port(i).string() + ": ok, 5 pages")) << out << BoardTails(kBoards);
  }
  std::set<std::uint64_t> wanted;
  for (int k = 0; k < kBoards; ++k) wanted.insert(kFirstSerial + k);
  EXPECT_EQ(numbers, wanted) << out;
  EXPECT_EQ(ReadFile(dir / "serial.txt"), std::to_string(kFirstSerial + kBoards) + "\n");

  const std::vector<std::vector<std::string>> log = CsvRows(ReadFile(dir / "log.csv"));
  ASSERT_EQ(log.size(), static_cast<std::size_t>(kBoards + 1)) << ReadFile(dir / "log.csv");
  EXPECT_EQ(log[0],
            (std::vector<std::string>{"time", "port", "file", "sha256", "signature", "result",
                                      "cause", "serial", "duration_s", "recoveries"}));
  std::set<std::uint64_t> logged;
  for (std::size_t row = 1; row < log.size(); ++row) {
    ASSERT_EQ(log[row].size(), 10u);
    EXPECT_EQ(log[row][3], Sha256Sum(FixturePath("counter.hex")));
    EXPECT_EQ(log[row][4], "1E9007");
    EXPECT_EQ(log[row][5], "ok");
    logged.insert(std::stoull(log[row][7]));
  }
  EXPECT_EQ(logged, wanted);
  EXPECT_TRUE(Contains(out, "8 boards: 8 passed")) << out;
}

// One board of eight fails, as another part in the socket or pulled in the middle of its
// pages: it is named with its cause, holds no number, and the seven others hold N to N+6.
TEST_F(StationTest, AFailingBoardUsesNoNumberAndHoldsUpNoOther) {
  struct Case {
    const char* what;
    std::vector<std::string> boardArgs;
    bool kill;
    const char* cause;
  };
  const Case cases[] = {
      {"another part",
       {"--signature", "1E910A"},
       false,
       ": failed, 0 pages, %: the chip's signature is 1E 91 0A, not the ATtiny13's 1E 90 07"},
      {"killed mid-run", {}, true, ": failed, % the port went away"},
  };
  constexpr int kOdd = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartBoards(kBoards, kOdd, c.boardArgs);
    std::vector<std::string> args = {"--ports", Ports(kBoards)};
    const std::vector<std::string> serial = SerialArgs();
    args.insert(args.end(), serial.begin(), serial.end());
    args.push_back(FixturePath("counter.hex"));
    auto station = Station(args);
    if (c.kill) {
      Process& odd = *boards[kOdd - 1];
      ASSERT_TRUE(WaitFor([&] { return Contains(odd.Output(), "page 1 written"); }, kUploadLimit))
          << odd.Output();
      odd.Signal(SIGKILL);
      ASSERT_TRUE(odd.Wait(kExitLimit));
    }
    const std::string out = FinishedWith(*station, 1);
    EXPECT_TRUE(Matches(out, Port(kOdd).string() + c.cause)) << out;
    EXPECT_TRUE(Contains(out, "7 passed; failed: " + Port(kOdd).string()))
        << out << BoardTails(kBoards);
    std::set<std::uint64_t> numbers;
    for (int i = 1; i <= kBoards; ++i) {
      if (i != kOdd) numbers.insert(SerialOf(i));
    }
    if (!c.kill) {
      EXPECT_EQ(SerialOf(kOdd), 0xFFFFu);  // nothing written into its EEPROM
    }
    std::set<std::uint64_t> wanted;
    for (int k = 0; k < kBoards - 1; ++k) wanted.insert(kFirstSerial + k);
    EXPECT_EQ(numbers, wanted) << out;
    EXPECT_EQ(CsvRows(ReadFile(dir / "log.csv")).size(), static_cast<std::size_t>(kBoards + 1));
    boards.clear();
    for (const char* f : {"serial.txt", "log.csv"}) fs::remove(dir / f);
  }
}

// A fixture on one port: the board program started three times in turn stands for three
// boards put in and taken out; each gets the next number; SIGTERM ends the station with its
// summary.
TEST_F(StationTest, RepeatModeProgramsEachBoardThatComes) {
  const fs::path port = dir / "COM3";
  std::vector<std::string> args = {"--port", port.string(), "--repeat"};
  const std::vector<std::string> serial = SerialArgs();
  args.insert(args.end(), serial.begin(), serial.end());
  args.push_back(FixturePath("counter.hex"));
  auto station = Station(args);
  std::set<std::uint64_t> numbers;
  for (int n = 1; n <= 3; ++n) {
    const std::string ee = "ee" + std::to_string(n) + ".bin";
    Process board({QUOBIN_BOARD_EXE, "--headless", "--dump-eeprom", ee}, dir, dir / Out(n));
    ASSERT_TRUE(WaitFor([&] { return Count(station->Output(), port.string() + ": ok") == n; },
                        kUploadLimit))
        << station->Output();
    board.Signal(SIGTERM);
    ASSERT_TRUE(board.Wait(kExitLimit));
    numbers.insert(SerialIn(dir / ee, kSerialAddress));
    // While it waited for a board and for its removal, the station never erased a chip
    // but the one it programmed, once.
    EXPECT_EQ(Count(board.Output(), "chip erased"), 1) << board.Output();
  }
  station->Signal(SIGTERM);
  const std::string out = FinishedWith(*station, 0);
  EXPECT_EQ(numbers, (std::set<std::uint64_t>{kFirstSerial, kFirstSerial + 1, kFirstSerial + 2}));
  EXPECT_TRUE(Contains(out, "3 boards: 3 passed")) << out;
  EXPECT_EQ(CsvRows(ReadFile(dir / "log.csv")).size(), 4u);
}

// What cannot be used is said before any board is touched: exit 2, and no board saw a tool.
TEST_F(StationTest, BadInputIsRefusedBeforeAnyBoardIsTouched) {
  StartBoards(2);
  fs::create_directories(dir / "a folder");
  std::ofstream(dir / "words.txt") << "next one\n";
  const std::string one = Port(1).string(), two = Port(2).string();
  const std::string hex = FixturePath("counter.hex");
  struct Case {
    std::vector<std::string> args;
    std::string said;
  };
  const Case cases[] = {
      {{"--ports", one + "," + two + "," + one}, "the port " + one + " is given twice"},
      {{"--ports", one + "," + two, "--serial", "63", "--serial-file", "s.txt"},
       "2 bytes at address 63 reach past the EEPROM's 64 bytes"},
      {{"--ports", one, "--serial", "64:1", "--serial-bytes", "1", "--serial-file", "s.txt"},
       "1 bytes at address 64 reach past"},
      {{"--ports", one, "--serial", "0:256", "--serial-bytes", "1", "--serial-file", "s.txt"},
       "the number 256 does not fit in 1 bytes (0 to 255)"},
      {{"--ports", one, "--log", "a folder"}, "cannot write a folder"},
      {{"--ports", one, "--serial", "0", "--serial-file", "no/such/folder/s.txt"},
       "cannot write no/such/folder/s.txt.tmp"},
      {{"--ports", one, "--serial", "0", "--serial-file", "words.txt"},
       "words.txt does not hold a serial number"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back(hex);
    auto station = Station(args);
    const std::string out = FinishedWith(*station, 2);
    EXPECT_TRUE(Contains(out, c.said)) << out;
  }
  for (int i = 1; i <= 2; ++i)
    EXPECT_FALSE(Contains(boards[i - 1]->Output(), "tool connected")) << boards[i - 1]->Output();
  EXPECT_FALSE(fs::exists(dir / "s.txt"));
  EXPECT_EQ(ReadFile(dir / "words.txt"), "next one\n");
}

}  // namespace
}  // namespace quobin
