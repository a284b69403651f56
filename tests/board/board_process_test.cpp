// quobin-board as a person runs it: a process serving ./COM3 in a folder, reached there by
// quobin-flash and by the tool's own port module. These tests run on the real clock (two
// processes); each upload is a small avr-gcc program of a few pages.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "serial/clock.h"
#include "serial/port.h"
#include "tests/board/tool_stops.h"
#include "tests/support/led_times.h"

namespace quobin {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Generous limits: they catch a hang, never measure speed. An upload of a few pages takes
// a few seconds; a full one 21 s.
constexpr auto kStartLimit = std::chrono::seconds(10);
constexpr auto kUploadLimit = std::chrono::seconds(90);
constexpr auto kExitLimit = std::chrono::seconds(10);
constexpr std::size_t kFlashBytes = 1024;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

template <typename F>
bool WaitFor(F done, Clock::duration limit) {
  auto until = Clock::now() + limit;
  while (Clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

// A child process with its output (stdout and stderr) in a file and its input from a pipe.
class Process {
 public:
  // `offscreen`: the child's window (if it opens one) goes to Qt's offscreen platform.
  Process(const std::vector<std::string>& args, const fs::path& dir, const fs::path& output,
          bool offscreen = false)
      : output_(output) {
    int in[2];
    if (pipe(in) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(dir.c_str()) != 0) _exit(127);
      if (offscreen) setenv("QT_QPA_PLATFORM", "offscreen", 1);
      int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0) _exit(127);
      dup2(in[0], 0);
      close(in[1]);
      dup2(fd, 1);
      dup2(fd, 2);
      std::vector<char*> argv;
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(in[0]);
    input_ = in[1];
  }
  ~Process() {
    if (running()) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status_, 0);
    }
    if (input_ >= 0) close(input_);
  }
  void Type(const std::string& line) {
    std::string text = line + "\n";
    ASSERT_EQ(write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  bool running() const { return pid_ > 0 && !exited_; }
  void Signal(int sig) { kill(pid_, sig); }
  // True when the process ended within the limit; its status is in status().
  bool Wait(Clock::duration limit) {
    return WaitFor(
        [&] {
          if (exited_) return true;
          if (waitpid(pid_, &status_, WNOHANG) == pid_) exited_ = true;
          return exited_;
        },
        limit);
  }
  int status() const { return status_; }
  std::string Output() const { return ReadFile(output_); }

 private:
  fs::path output_;
  int input_ = -1;
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = 0;
};

bool IsSocket(const fs::path& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The event texts of the board's headless lines ("<time> ms  <event>"), in order.
std::vector<std::string> Events(const std::string& output) {
  std::vector<std::string> events;
  std::istringstream in(output);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    double ms;
    if (!(fields >> ms)) continue;
    std::string unit, rest;
    if (!(fields >> unit) || unit != "ms") continue;
    std::getline(fields >> std::ws, rest);
    events.push_back(rest);
  }
  return events;
}

std::vector<std::string> Matching(const std::vector<std::string>& events,
                                  const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& e : events) {
    if (e.rfind(prefix, 0) == 0) out.push_back(e);
  }
  return out;
}

class BoardProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir = fs::temp_directory_path() /
          ("quobin_board_" + std::to_string(getpid()) + "_" + info->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override {
    board.reset();
    if (!HasFailure()) fs::remove_all(dir);
  }

  // Starts the board in `dir` and waits for its socket; headless, or with its window
  // (offscreen). The board judges the line timing by the tool's own clock, so its reset hold
  // is the real board's millisecond.
  void StartBoard(std::vector<std::string> extra = {}, bool window = false) {
    std::vector<std::string> args = {QUOBIN_BOARD_EXE};
    if (!window) args.push_back("--headless");
    args.insert(args.end(), extra.begin(), extra.end());
    board = std::make_unique<Process>(args, dir, dir / "board.out", window);
    ASSERT_TRUE(WaitFor([&] { return IsSocket(dir / "COM3"); }, kStartLimit)) << board->Output();
  }
  // quobin-flash uploading `hexName`, with its own line trace in flash.vcd.
  std::unique_ptr<Process> Flash(const std::string& hexName) {
    return std::make_unique<Process>(
        std::vector<std::string>{QUOBIN_FLASH_EXE, "--port", "COM3", "--trace", "flash.vcd",
                                 std::string(QUOBIN_FIXTURES_DIR) + "/" + hexName},
        dir, dir / "flash.out");
  }
  // Starts the board and uploads `hexName` with quobin-flash, once: a violation the board
  // reports is a fault of the tool's timing, unless the tool's own trace shows the machine
  // stopped it with DTR off (see tool_stops.h).
  std::unique_ptr<Process> UploadOnFreshBoard(const std::vector<std::string>& boardArgs,
                                              bool window, const std::string& hexName) {
    StartBoard(boardArgs, window);
    std::unique_ptr<Process> flash = Flash(hexName);
    EXPECT_TRUE(flash->Wait(kUploadLimit));
    return flash;
  }

  void StopBoard(int sig = SIGTERM) {
    board->Signal(sig);
    ASSERT_TRUE(board->Wait(kExitLimit));
    EXPECT_TRUE(WIFEXITED(board->status()) && WEXITSTATUS(board->status()) == 0)
        << board->status() << "\n"
        << board->Output();
  }

  fs::path dir;
  std::unique_ptr<Process> board;
};

// The tool's own port module on ./COM3 of the test's folder, on the real clock.
class PortInFolder {
 public:
  explicit PortInFolder(const fs::path& dir) : old_(fs::current_path()) {
    fs::current_path(dir);
    UseRealClock();
    SetDeviceResolver(nullptr);
  }
  ~PortInFolder() {
    PortClose();
    fs::current_path(old_);
    UseVirtualClock();
  }

 private:
  fs::path old_;
};

// Time for the board's supply and reset to settle after RTS comes on: RES is released 1 ms
// after DTR went off.
constexpr double kPowerUpMs = 20;

// Powers the board through the port and asks the interface firmware for its pin levels
// (command 32); -1 when nothing answers.
int AskFirmwareForPins(const fs::path& dir, bool setLed2First) {
  PortInFolder folder(dir);
  if (PortOpen("COM3:9600,N,8,1") != 1) return -2;
  PortSetRts(1);
  WaitMs(kPowerUpMs);
  PortSetTimeouts(300);
  if (setLed2First) {
    for (int b : {16, 8, 17, 8}) PortSendByte(b);  // PB3 high, PB3 an output: LED2 on
  }
  PortSendByte(32);
  return PortReadByte();
}

// `wanted` appears in `events` in this order, other events between them allowed.
::testing::AssertionResult InOrder(const std::vector<std::string>& events,
                                   const std::vector<std::string>& wanted) {
  std::size_t next = 0;
  for (const std::string& e : events) {
    if (next < wanted.size() && e == wanted[next]) ++next;
  }
  if (next == wanted.size()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "missing \"" << wanted[next] << "\"";
}

// The bit-timed uploads across two processes need the speed of an ordinary build: under the
// sanitizers a pause of a millisecond with DTR off (the board's reset hold) is common.
#ifdef QUOBIN_SANITIZED_BUILD
#define SKIP_TIMED_UPLOAD_UNDER_SANITIZERS() \
  GTEST_SKIP() << "a bit-timed upload across two processes is not timed under the sanitizers"
#else
#define SKIP_TIMED_UPLOAD_UNDER_SANITIZERS() (void)0
#endif

TEST_F(BoardProcessTest, UploadLeavesTheImageInFlashAndTheChipRunsIt) {
  SKIP_TIMED_UPLOAD_UNDER_SANITIZERS();
  auto flash =
      UploadOnFreshBoard({"--dump-flash", "flash.bin", "--bench-supply"}, false, "counter.hex");
  struct stat st {};
  ASSERT_EQ(lstat((dir / "COM3").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // the owner's alone
  std::string flashOut = flash->Output();
  EXPECT_TRUE(WIFEXITED(flash->status()) && WEXITSTATUS(flash->status()) == 0) << flashOut;
  EXPECT_TRUE(Contains(flashOut, "   ok")) << flashOut;

  std::string expected = ReadFile(std::string(QUOBIN_FIXTURES_DIR) + "/counter.bin");
  ASSERT_FALSE(expected.empty());
  const std::size_t pages = (expected.size() + 31) / 32;
  expected.resize(kFlashBytes, '\xFF');
  EXPECT_TRUE(ReadFile(dir / "flash.bin") == expected);  // dumped at the end of the run

  // The tool has gone; on the bench supply the chip runs the counter, whose LEDs step every
  // 50 ms.
  auto ledsAfterUpload = [&] {
    std::vector<std::string> events = Events(board->Output());
    auto from = std::find(events.begin(), events.end(), "running uploaded program");
    return std::count_if(from, events.end(),
                         [](const std::string& e) { return e.rfind("LED", 0) == 0; });
  };
  ASSERT_TRUE(WaitFor([&] { return ledsAfterUpload() >= 4; }, std::chrono::seconds(5)))
      << board->Output();

  // Back to the interface firmware: it answers its commands again.
  board->Type("firmware");
  ASSERT_TRUE(WaitFor([&] { return Contains(board->Output(), "running interface firmware"); },
                      std::chrono::seconds(5)));
  EXPECT_GE(AskFirmwareForPins(dir, false), 0);

  StopBoard();
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "COM3")));
  EXPECT_TRUE(ReadFile(dir / "flash.bin") == expected);

  std::vector<std::string> events = Events(board->Output());
  EXPECT_TRUE(
      ViolationsExplainedByStops(Matching(events, "violation"), flashOut, dir / "flash.vcd"))
      << board->Output();
  std::vector<std::string> run = {"tool connected", "power off",        "power on",
                                  "reset",          "programming mode", "chip erased"};
  for (std::size_t p = 0; p < pages; ++p) run.push_back("page " + std::to_string(p) + " written");
  run.insert(run.end(), {"power off", "running uploaded program", "tool disconnected"});
  EXPECT_TRUE(InOrder(events, run)) << board->Output();
  EXPECT_EQ(Matching(events, "page ").size(), pages);
}

TEST_F(BoardProcessTest, UploadThroughTheWindowedBoard) {
  SKIP_TIMED_UPLOAD_UNDER_SANITIZERS();
  auto flash = UploadOnFreshBoard({"--dump-flash", "flash.bin"}, /*window=*/true, "blink.hex");
  EXPECT_TRUE(WIFEXITED(flash->status()) && WEXITSTATUS(flash->status()) == 0) << flash->Output();
  EXPECT_TRUE(Contains(flash->Output(), "   ok")) << flash->Output();
  StopBoard();  // closes the window too
  std::string expected = ReadFile(std::string(QUOBIN_FIXTURES_DIR) + "/blink.bin");
  ASSERT_FALSE(expected.empty());
  expected.resize(kFlashBytes, '\xFF');
  EXPECT_TRUE(ReadFile(dir / "flash.bin") == expected);
  EXPECT_FALSE(Contains(board->Output(), "no display")) << board->Output();  // it had a window
  EXPECT_TRUE(ViolationsExplainedByStops(Matching(Events(board->Output()), "violation"),
                                         flash->Output(), dir / "flash.vcd"))
      << board->Output();
}

TEST_F(BoardProcessTest, HeadlessLinesShowFirmwareCommandsAndLeds) {
  StartBoard();
  EXPECT_EQ(AskFirmwareForPins(dir, true) & 0x08, 0x08);  // PB3 reads the high it drives
  ASSERT_TRUE(WaitFor([&] { return Contains(board->Output(), "tool disconnected"); },
                      std::chrono::seconds(5)));
  StopBoard();
  // The LED is noticed on the board's next tick, which may come after the next command.
  std::vector<std::string> events = Events(board->Output());
  EXPECT_TRUE(InOrder(
      events, {"tool connected", "power on", "chip running", "firmware command 16 value 8",
               "firmware command 17 value 8", "LED2 (red) on", "power off", "tool disconnected"}))
      << board->Output();
  EXPECT_TRUE(InOrder(events, {"firmware command 17 value 8", "firmware command 32", "power off"}))
      << board->Output();
}

// The board killed in the middle of a page: the tool notices the port's device has gone,
// stops after that page and reports no success.
TEST_F(BoardProcessTest, BoardKilledMidUploadLeavesTheToolFailingQuietly) {
  StartBoard();
  std::unique_ptr<Process> flash = Flash("counter.hex");
  ASSERT_TRUE(WaitFor([&] { return Contains(board->Output(), "page 1 written"); }, kUploadLimit))
      << board->Output();
  ASSERT_TRUE(Contains(board->Output(), "page 1 written")) << board->Output();
  board->Signal(SIGKILL);
  ASSERT_TRUE(board->Wait(kExitLimit));
  // The tool runs its sequence out within the time-outs, does not crash and claims nothing.
  ASSERT_TRUE(flash->Wait(kUploadLimit));
  std::string out = flash->Output();
  EXPECT_TRUE(WIFEXITED(flash->status())) << flash->status() << "\n" << out;
  EXPECT_FALSE(Contains(out, "   ok")) << out;
  EXPECT_TRUE(Contains(out, "   Fehler")) << out;
  EXPECT_TRUE(Contains(out, "cause: the port went away with ")) << out;
  EXPECT_TRUE(WIFEXITED(flash->status()) && WEXITSTATUS(flash->status()) == 1) << out;
}

TEST_F(BoardProcessTest, AnotherPartInTheSocketIsRefusedAndKeepsItsFlash) {
  SKIP_TIMED_UPLOAD_UNDER_SANITIZERS();
  auto flash = UploadOnFreshBoard({"--signature", "1E910A"}, false, "counter.hex");
  const std::string out = flash->Output();
  EXPECT_TRUE(WIFEXITED(flash->status()) && WEXITSTATUS(flash->status()) == 1) << out;
  EXPECT_TRUE(Contains(out, "   Fehler")) << out;
  EXPECT_TRUE(Contains(out,
                       "cause: the chip's signature is 1E 91 0A, not the ATtiny13's "
                       "1E 90 07"))
      << out;
  EXPECT_TRUE(Contains(out, "nothing was erased")) << out;
  StopBoard();
  const std::vector<std::string> events = Events(board->Output());
  EXPECT_TRUE(InOrder(events, {"programming mode", "power off"})) << board->Output();
  EXPECT_EQ(Matching(events, "chip erased"), std::vector<std::string>{}) << board->Output();
  EXPECT_EQ(Matching(events, "page "), std::vector<std::string>{}) << board->Output();
}

TEST_F(BoardProcessTest, SignalsEndTheBoardCleanly) {
  for (int sig : {SIGINT, SIGTERM}) {
    StartBoard({"--dump-flash", "flash.bin"});
    StopBoard(sig);
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "COM3"))) << sig;
    EXPECT_EQ(ReadFile(dir / "flash.bin").size(), kFlashBytes) << sig;
    fs::remove(dir / "flash.bin");
  }
}

// Whoever sees the port may stop the board at once: a stop signal sent the moment the socket
// appears ends the board as cleanly as one sent while it serves.
TEST_F(BoardProcessTest, AStopTheMomentThePortAppearsEndsTheBoardCleanly) {
  for (int round = 0; round < 20; ++round) {
    board = std::make_unique<Process>(std::vector<std::string>{QUOBIN_BOARD_EXE, "--headless"}, dir,
                                      dir / "board.out");
    const auto until = Clock::now() + kStartLimit;
    while (!IsSocket(dir / "COM3") && Clock::now() < until) {
    }
    ASSERT_TRUE(IsSocket(dir / "COM3")) << board->Output();
    StopBoard();
    ASSERT_FALSE(HasFailure()) << "round " << round;
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "COM3"))) << round;
  }
}

TEST_F(BoardProcessTest, SomethingElseAtThePortNameIsLeftAlone) {
  std::ofstream(dir / "COM3") << "notes";
  Process p({QUOBIN_BOARD_EXE, "--headless"}, dir, dir / "board.out");
  ASSERT_TRUE(p.Wait(kExitLimit));
  EXPECT_TRUE(WIFEXITED(p.status()) && WEXITSTATUS(p.status()) != 0);
  EXPECT_TRUE(Contains(p.Output(), "COM3")) << p.Output();
  EXPECT_EQ(ReadFile(dir / "COM3"), "notes");
}

// --- Reading the chip through the board program ---------------------------------------------
// These runs are about what is read back, not about the bit timing, which the uploads above hold
// to the board's 1 ms without a violation; a stop of the shared machine costs a recovery here,
// which a reading also survives and reports.

std::unique_ptr<Process> FlashIn(const fs::path& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {QUOBIN_FLASH_EXE, "--port", "COM3"};
  argv.insert(argv.end(), args.begin(), args.end());
  return std::make_unique<Process>(argv, dir, dir / "flash.out");
}

std::string FixturePath(const std::string& name) {
  return std::string(QUOBIN_FIXTURES_DIR) + "/" + name;
}

// The output of a quobin-flash run that ended within the limit with `code`.
std::string FinishedWith(Process& flash, int code) {
  EXPECT_TRUE(flash.Wait(kUploadLimit));
  const std::string out = flash.Output();
  EXPECT_TRUE(WIFEXITED(flash.status()) && WEXITSTATUS(flash.status()) == code)
      << flash.status() << "\n"
      << out;
  return out;
}

// A value the board cannot take is named, and no board is started: no socket, status 2.
TEST_F(BoardProcessTest, BadValuesAreNamedAndNoBoardStarts) {
  std::ofstream(dir / "bad.hex") << ":10000000FFFF\n";
  struct Case {
    std::vector<std::string> args;
    const char* said;
  };
  const std::vector<Case> cases = {
      {{"--adapter", "ft232x"}, "--adapter \"ft232x\": no such adapter (native, ft232h, "},
      {{"--reset-hold", "100.5"}, "--reset-hold \"100.5\": not a time from 0.1 to 100 ms"},
      {{"--reset-hold", "0.05"}, "--reset-hold \"0.05\": not a time from 0.1 to 100 ms"},
      {{"--load-flash", "bad.hex"}, "--load-flash bad.hex: not an Intel HEX file (line 1: "},
      {{"--load-flash", "none.hex"}, "--load-flash none.hex: No such file or directory"},
      {{"--seed", "-1"}, "--seed \"-1\": not a whole number"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {QUOBIN_BOARD_EXE, "--headless"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Process p(args, dir, dir / "board.out");
    ASSERT_TRUE(p.Wait(kExitLimit)) << c.said;
    EXPECT_TRUE(WIFEXITED(p.status()) && WEXITSTATUS(p.status()) == 2) << c.said;
    EXPECT_TRUE(Contains(p.Output(), std::string("quobin-board: ") + c.said)) << p.Output();
    EXPECT_FALSE(Contains(p.Output(), "serving")) << p.Output();
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "COM3"))) << c.said;
  }
  // The bounds themselves are taken.
  for (const char* hold : {"0.1", "100"}) {
    StartBoard({"--reset-hold", hold});
    StopBoard();
  }
}

// A full-speed USB adapter between the tool and a board that holds a program: the run fails
// before the erase and the program is still in the flash. The board names the adapter and its
// seed in its log.
TEST_F(BoardProcessTest, AFullSpeedAdapterFailsTheRunAndKeepsTheLoadedProgram) {
  const std::string fixtures = QUOBIN_FIXTURES_DIR;
  auto flash = UploadOnFreshBoard({"--adapter", "ft232r", "--seed", "3", "--load-flash",
                                   fixtures + "/blink.hex", "--dump-flash", "flash.bin"},
                                  false, "counter.hex");
  const std::string out = flash->Output();
  EXPECT_TRUE(WIFEXITED(flash->status()) && WEXITSTATUS(flash->status()) == 1) << out;
  EXPECT_TRUE(Contains(out, "   Fehler")) << out;
  StopBoard();
  std::string old = ReadFile(fixtures + "/blink.bin");
  ASSERT_FALSE(old.empty());
  old.resize(kFlashBytes, '\xFF');
  EXPECT_TRUE(ReadFile(dir / "flash.bin") == old);
  const std::vector<std::string> events = Events(board->Output());
  EXPECT_TRUE(InOrder(events, {"running loaded program", "tool connected", "adapter ft232r, seed 3",
                               "tool disconnected"}))
      << board->Output();
  EXPECT_EQ(Matching(events, "chip erased"), std::vector<std::string>{}) << board->Output();
}

// The loaded program runs from the start (blink's LED on the bench supply), until an upload
// through a native port replaces it.
TEST_F(BoardProcessTest, TheLoadedProgramRunsUntilAnUploadReplacesIt) {
  SKIP_TIMED_UPLOAD_UNDER_SANITIZERS();
  const std::string fixtures = QUOBIN_FIXTURES_DIR;
  StartBoard(
      {"--load-flash", fixtures + "/blink.hex", "--bench-supply", "--dump-flash", "flash.bin"});
  ASSERT_TRUE(WaitFor([&] { return Contains(board->Output(), "LED1 (green) on"); },
                      std::chrono::seconds(5)))
      << board->Output();
  std::unique_ptr<Process> flash = Flash("counter.hex");
  ASSERT_TRUE(flash->Wait(kUploadLimit));
  EXPECT_TRUE(Contains(flash->Output(), "   ok")) << flash->Output();
  StopBoard();
  std::string expected = ReadFile(fixtures + "/counter.bin");
  ASSERT_FALSE(expected.empty());
  expected.resize(kFlashBytes, '\xFF');
  EXPECT_TRUE(ReadFile(dir / "flash.bin") == expected);
  EXPECT_TRUE(
      InOrder(Events(board->Output()), {"running loaded program", "tool connected", "chip erased"}))
      << board->Output();
}

TEST_F(BoardProcessTest, VerifiedUploadThenReadAndInfoThroughTheBoardProgram) {
  SKIP_TIMED_UPLOAD_UNDER_SANITIZERS();
  StartBoard();
  std::string out = FinishedWith(*FlashIn(dir, {"--verify", FixturePath("counter.hex")}), 0);
  EXPECT_TRUE(Contains(out, "   ok\n")) << out;
  EXPECT_TRUE(Contains(out, "pages verified: 5\n")) << out;

  out = FinishedWith(*FlashIn(dir, {"--read", "chip.hex"}), 0);
  EXPECT_TRUE(Contains(out, "pages read: 32\n")) << out;
  // Read back by a reader nobody here wrote: the flash the upload should leave.
  const std::string python =
      "/usr/bin/python3 -c 'import sys; from intelhex import IntelHex; "
      "open(sys.argv[2], \"wb\").write(IntelHex(sys.argv[1]).tobinstr(start=0, size=1024))' '" +
      (dir / "chip.hex").string() + "' '" + (dir / "chip.bin").string() + "'";
  ASSERT_EQ(std::system(python.c_str()), 0) << python << " (python3-intelhex installed?)";
  std::string expected = ReadFile(FixturePath("counter.bin"));
  ASSERT_FALSE(expected.empty());
  expected.resize(kFlashBytes, '\xFF');
  EXPECT_TRUE(ReadFile(dir / "chip.bin") == expected);

  out = FinishedWith(*FlashIn(dir, {"--info"}), 0);
  EXPECT_TRUE(Contains(out, "signature 1E 90 07: Atmel, 1 KB flash, ATtiny13\n")) << out;
  EXPECT_TRUE(Contains(out, "low fuse 0x6A: 9.6 MHz internal RC, divided by 8 (1.2 MHz)")) << out;
  StopBoard();

  // After the upload's connection, neither the read nor the info erased or wrote anything.
  const std::vector<std::string> events = Events(board->Output());
  const auto afterUpload = std::find(events.begin(), events.end(), "tool disconnected");
  ASSERT_NE(afterUpload, events.end()) << board->Output();
  const std::vector<std::string> later(afterUpload, events.end());
  EXPECT_EQ(Matching(later, "chip erased"), std::vector<std::string>{}) << board->Output();
  EXPECT_EQ(Matching(later, "page "), std::vector<std::string>{}) << board->Output();
  EXPECT_GE(Matching(later, "programming mode").size(), 2u) << board->Output();
}

TEST_F(BoardProcessTest, AStuckFlashBitFailsTheVerifyAtItsAddress) {
  SKIP_TIMED_UPLOAD_UNDER_SANITIZERS();
  // A bit the program needs at 0 that stays at 1: the upload cannot see it, the read-back can.
  const std::string program = ReadFile(FixturePath("counter.bin"));
  ASSERT_GT(program.size(), 0x41u);
  const int file = static_cast<std::uint8_t>(program[0x41]);
  ASSERT_EQ(file & 0x80, 0);
  StartBoard({"--stuck-bit", "0x41:7=1"});
  const std::string out = FinishedWith(*FlashIn(dir, {"--verify", FixturePath("counter.hex")}), 1);
  char difference[64];
  std::snprintf(difference, sizeof difference,
                "verify failed at 0x0041: chip 0x%02X, file 0x%02X\n", file | 0x80, file);
  EXPECT_TRUE(Contains(out, "   Fehler\n")) << out;
  EXPECT_TRUE(Contains(out, difference)) << out;
  StopBoard();
}

TEST_F(BoardProcessTest, CheckPortTimesTheSocketAndProgramsNothing) {
  StartBoard();
  std::unique_ptr<Process> check = FlashIn(dir, {"--check-port"});
  ASSERT_TRUE(check->Wait(kUploadLimit));
  const std::string out = check->Output();
  // Whether the verdict holds depends on this machine's load; what it measured and said does not.
  EXPECT_TRUE(WIFEXITED(check->status()) && WEXITSTATUS(check->status()) <= 1) << out;
  for (const char* part :
       {"the port is the socket of a simulated board", "DTR change ", "break change ",
        "CTS reading ", "DTR off in a 1 bit: ", "DTR off in a pulse: ", "verdict: "}) {
    EXPECT_TRUE(Contains(out, part)) << part << "\n" << out;
  }
  StopBoard();
  const std::vector<std::string> events = Events(board->Output());
  EXPECT_TRUE(InOrder(events, {"tool connected", "tool disconnected"})) << board->Output();
  EXPECT_EQ(Matching(events, "programming mode"), std::vector<std::string>{}) << board->Output();
  EXPECT_EQ(Matching(events, "violation"), std::vector<std::string>{}) << board->Output();
}

// --- Fuses and lock bits through the board program ----------------------------------------

using testing::Led1OnTimes;
using testing::MedianPeriodMs;

TEST_F(BoardProcessTest, ClearingCkdiv8MakesTheUploadedBlinkRunEightTimesFaster) {
  SKIP_TIMED_UPLOAD_UNDER_SANITIZERS();
  constexpr std::size_t kBlinks = 9;
  StartBoard({"--load-flash", FixturePath("blink.hex"), "--bench-supply"});
  // blink.c: LED1 on every 500 ms at the factory's 1.2 MHz.
  ASSERT_TRUE(WaitFor(
      [&] { return Led1OnTimes(board->Output(), "running loaded program").size() >= kBlinks; },
      std::chrono::seconds(10)))
      << board->Output();
  const double before = MedianPeriodMs(Led1OnTimes(board->Output(), "running loaded program"));
  std::string out =
      FinishedWith(*FlashIn(dir, {"--write-fuses", "0x7A", FixturePath("blink.hex")}), 0);
  EXPECT_TRUE(Contains(out, "low fuse 0x6A -> 0x7A\n  CKDIV8 (bit 4): unprogrammed")) << out;
  EXPECT_TRUE(Contains(out, "written and read back: low fuse 0x7A, high fuse 0x1F")) << out;
  EXPECT_TRUE(Contains(out, "pages written: 3\n")) << out;
  ASSERT_TRUE(
      WaitFor([&] { return Led1OnTimes(board->Output(), "tool disconnected").size() >= kBlinks; },
              std::chrono::seconds(10)))
      << board->Output();
  const double after = MedianPeriodMs(Led1OnTimes(board->Output(), "tool disconnected"));
  EXPECT_NEAR(before, 500, 50) << board->Output();
  EXPECT_NEAR(before / after, 8, 1) << before << " ms, then " << after << " ms\n"
                                    << board->Output();
  out = FinishedWith(*FlashIn(dir, {"--info"}), 0);
  EXPECT_TRUE(Contains(out, "low fuse 0x7A: 9.6 MHz internal RC, not divided")) << out;
  StopBoard();
}

TEST_F(BoardProcessTest, ResetDisabledIsRefusedWithNothingWritten) {
  StartBoard({"--dump-flash", "flash.bin"});
  std::string out =
      FinishedWith(*FlashIn(dir, {"--write-fuses", "0x7A:0xFE", FixturePath("counter.hex")}), 1);
  EXPECT_TRUE(Contains(out, "high fuse 0x1F -> 0x1E\n  RSTDISBL (bit 0): programmed")) << out;
  EXPECT_TRUE(Contains(out, "refused: high fuse 0x1E programs RSTDISBL (bit 0)")) << out;
  EXPECT_TRUE(Contains(out, "; nothing was written\n")) << out;
  EXPECT_FALSE(Contains(out, "pages written")) << out;
  out = FinishedWith(*FlashIn(dir, {"--info"}), 0);
  EXPECT_TRUE(Contains(out, "low fuse 0x6A: ")) << out;
  EXPECT_TRUE(Contains(out, "high fuse 0xFF: ")) << out;
  StopBoard();
  EXPECT_EQ(ReadFile(dir / "flash.bin"), std::string(kFlashBytes, '\xFF'));
  const std::vector<std::string> events = Events(board->Output());
  EXPECT_EQ(Matching(events, "chip erased"), std::vector<std::string>{}) << board->Output();
  EXPECT_EQ(Matching(events, "page "), std::vector<std::string>{}) << board->Output();
}

TEST_F(BoardProcessTest, EesaveWrittenWithAnUploadKeepsTheEeprom) {
  SKIP_TIMED_UPLOAD_UNDER_SANITIZERS();
  StartBoard({"--dump-eeprom", "eeprom.bin"});
  FinishedWith(*FlashIn(dir, {"--eeprom", FixturePath("eeprom_table.eep")}), 0);
  ASSERT_TRUE(WaitFor([&] { return Contains(board->Output(), "tool disconnected"); },
                      std::chrono::seconds(5)));
  const std::string table = ReadFile(dir / "eeprom.bin");
  ASSERT_EQ(table.size(), 64u);
  ASSERT_NE(table, std::string(64, '\xFF'));
  const std::string out =
      FinishedWith(*FlashIn(dir, {"--write-fuses", "0x2A", FixturePath("counter.hex")}), 0);
  EXPECT_TRUE(Contains(out, "EESAVE (bit 6): programmed: EEPROM kept through chip erase")) << out;
  EXPECT_TRUE(Contains(out, "pages written: 5\n")) << out;
  StopBoard();
  EXPECT_EQ(Matching(Events(board->Output()), "chip erased").size(), 1u) << board->Output();
  EXPECT_EQ(ReadFile(dir / "eeprom.bin"), table);
}

TEST_F(BoardProcessTest, LockMode3RefusesReadsAndEepromWritesWithItsCauseUntilAnUploadErases) {
  SKIP_TIMED_UPLOAD_UNDER_SANITIZERS();
  StartBoard();
  std::string out = FinishedWith(*FlashIn(dir, {"--write-lock", "0xFC"}), 0);
  EXPECT_TRUE(Contains(out,
                       "written and read back: low fuse 0x6A, high fuse 0x1F, lock bits "
                       "0x00\n"))
      << out;
  out = FinishedWith(*FlashIn(dir, {"--read", "chip.hex"}), 1);
  EXPECT_TRUE(Contains(out, "cause: the chip's lock bits 0x00 are in mode 3")) << out;
  EXPECT_TRUE(Contains(out, "pages read: 0\n")) << out;
  EXPECT_FALSE(fs::exists(dir / "chip.hex"));
  const std::string locked =
      "cause: the chip's lock bits 0x00 are in mode 3 (LB1 and LB2 programmed)";
  out = FinishedWith(*FlashIn(dir, {"--read-eeprom", "eeprom.hex"}), 1);
  EXPECT_TRUE(Contains(out, locked +
                                ", which disables reading and verification: the data sheet "
                                "gives no value for such a read, so nothing was read or saved"))
      << out;
  EXPECT_FALSE(fs::exists(dir / "eeprom.hex"));
  out = FinishedWith(*FlashIn(dir, {"--eeprom", FixturePath("eeprom_table.eep")}), 1);
  EXPECT_TRUE(Contains(out, locked +
                                ", which disables programming the EEPROM: nothing was written; "
                                "only Chip Erase clears them"))
      << out;
  // The erase of an upload clears them: its verify compares again.
  out = FinishedWith(*FlashIn(dir, {"--verify", FixturePath("counter.hex")}), 0);
  EXPECT_TRUE(Contains(out, "pages verified: 5\n")) << out;
  StopBoard();
}

}  // namespace
}  // namespace quobin
