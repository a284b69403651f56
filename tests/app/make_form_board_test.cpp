// The make form through the board program, as a Makefile calls it: quobin-board serves ./COM3
// in a folder and quobin-flash reaches it there, on the real clock. A Makefile of the usual
// avr-gcc kind and a recipe line of the platform.txt kind, written for these tests (no
// third-party file can be fetched here), program the board with only the uploader's name,
// -c and -P changed; a stuck flash bit fails the verify at its address.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/led_times.h"

namespace {

namespace fs = std::filesystem;

// Under the sanitizers both processes run several times slower, so a bit-timed upload across
// them tells nothing about the tool.
#ifdef QUOBIN_SANITIZED_BUILD
#define SKIP_TIMED_UPLOAD_UNDER_SANITIZERS() \
  GTEST_SKIP() << "a bit-timed upload across two processes is not timed under the sanitizers"
#else
#define SKIP_TIMED_UPLOAD_UNDER_SANITIZERS() (void)0
#endif

// Generous: they catch a hang, never measure speed.
constexpr auto kStartLimit = std::chrono::seconds(10);
// Nine blinks take 4.5 s at the factory clock; the board program's own pace slows when the
// machine is busy, and this only bounds the wait.
constexpr auto kBlinkLimit = std::chrono::seconds(20);
constexpr auto kPollStep = std::chrono::milliseconds(20);

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string Fixture(const std::string& name) {
  return std::string(QUOBIN_FIXTURES_DIR) + "/" + name;
}

std::string SourceFixture(const std::string& name) {
  return std::string(QUOBIN_SOURCE_DIR) + "/tests/fixtures/" + name;
}

bool IsSocket(const fs::path& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

struct Result {
  int exitCode;
  std::string out, err;
};

class MakeFormBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("quobin_make_form_" + std::to_string(getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override {
    if (boardPid > 0) {
      kill(boardPid, SIGTERM);
      waitpid(boardPid, nullptr, 0);
    }
    if (!HasFailure()) fs::remove_all(dir);
  }

  // quobin-board headless in the folder, keeping flash.bin and eeprom.bin equal to the chip's.
  void StartBoard(const std::string& extra = "", const std::string& port = "COM3") {
    boardPid = fork();
    if (boardPid == 0) {
      if (chdir(dir.c_str()) != 0) _exit(127);
      const std::string command = std::string("exec '") + QUOBIN_BOARD_EXE +
                                  "' --headless --dump-flash flash.bin --dump-eeprom eeprom.bin " +
                                  extra + " >board.out 2>&1";
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    const auto until = std::chrono::steady_clock::now() + kStartLimit;
    while (!IsSocket(dir / port) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(kPollStep);
    ASSERT_TRUE(IsSocket(dir / port)) << ReadFile(dir / "board.out");
  }

  // A shell command in the folder, its standard output and error apart.
  Result Shell(const std::string& command) {
    const std::string line =
        "cd '" + dir.string() + "' && " + command + " >run.out 2>run.err </dev/null";
    const int status = std::system(line.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(dir / "run.out"),
            ReadFile(dir / "run.err")};
  }

  std::string Uploader() const { return std::string("'") + QUOBIN_FLASH_EXE + "'"; }

  fs::path dir;
  pid_t boardPid = -1;
};

std::string Padded(std::string bytes, std::size_t size) {
  bytes.resize(size, '\xFF');
  return bytes;
}

TEST_F(MakeFormBoard, AnAvrGccMakefileProgramsTheBoard) {
  SKIP_TIMED_UPLOAD_UNDER_SANITIZERS();
  StartBoard();
  fs::copy_file(SourceFixture("eeprom_table.c"), dir / "main.c");
  const Result r = Shell("make -f '" + SourceFixture("make/Makefile.avr-gcc") +
                         "' program UPLOADER=" + Uploader() + " PROGRAMMER=quobin PORT=COM3");
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err << ReadFile(dir / "board.out");
  EXPECT_NE(r.err.find("pages verified: 7"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("EEPROM bytes written and read back: 49"), std::string::npos) << r.err;
  // The board's chip holds what avr-objcopy made of the build, flash and EEPROM.
  const Result image = Shell(
      "avr-objcopy -O binary -R .eeprom main.elf main.bin && "
      "avr-objcopy -j .eeprom --change-section-lma .eeprom=0 -O binary "
      "main.elf main.eep.bin");
  ASSERT_EQ(image.exitCode, 0) << image.err;
  EXPECT_EQ(ReadFile(dir / "flash.bin"), Padded(ReadFile(dir / "main.bin"), 1024));
  const std::string eeprom = ReadFile(dir / "main.eep.bin");
  EXPECT_EQ(ReadFile(dir / "eeprom.bin").substr(0, eeprom.size()), eeprom);
}

TEST_F(MakeFormBoard, APlatformRecipeLineProgramsTheBoard) {
  SKIP_TIMED_UPLOAD_UNDER_SANITIZERS();
  StartBoard();
  std::string line = ReadFile(SourceFixture("make/program.pattern"));
  const std::pair<std::string, std::string> fields[] = {
      {"{cmd.path}", QUOBIN_FLASH_EXE}, {"{config.path}", "/nonexistent/tool.conf"},
      {"{program.verbose}", "-v"},      {"{program.verify}", ""},
      {"{build.mcu}", "attiny13"},      {"{protocol}", "quobin"},
      {"{serial.port}", "COM3"},        {"{build.path}", std::string(QUOBIN_FIXTURES_DIR)},
      {"{build.project_name}", "blink"}};
  for (const auto& [field, value] : fields) {
    for (std::size_t at; (at = line.find(field)) != std::string::npos;)
      line.replace(at, field.size(), value);
  }
  ASSERT_EQ(line.find('{'), std::string::npos) << line;
  const Result r = Shell(line.substr(0, line.find_last_not_of("\r\n") + 1));
  ASSERT_EQ(r.exitCode, 0) << line << "\n" << r.err;
  EXPECT_EQ(ReadFile(dir / "flash.bin"), Padded(ReadFile(Fixture("blink.bin")), 1024));
  // And the fuse, for a script: the value alone on standard output.
  const Result fuse = Shell(Uploader() + " -p t13 -c quobin -P COM3 -U lfuse:r:-:h");
  EXPECT_EQ(fuse.exitCode, 0) << fuse.err;
  EXPECT_EQ(fuse.out, "0x6a\n") << fuse.err;
}

// A port above COM9, as Windows gives a USB adapter: the board served as ./COM12 is programmed
// by both forms of the command line; COM257 names no port and is refused before anything opens.
TEST_F(MakeFormBoard, APortAboveCom9IsProgrammed) {
  SKIP_TIMED_UPLOAD_UNDER_SANITIZERS();
  StartBoard("--port COM12", "COM12");
  const std::string hex = "'" + Fixture("blink.hex") + "'";
  const Result make = Shell(Uploader() + " -p t13 -c quobin -P COM12 -U flash:w:" + hex + ":i");
  ASSERT_EQ(make.exitCode, 0) << make.err;
  EXPECT_EQ(ReadFile(dir / "flash.bin"), Padded(ReadFile(Fixture("blink.bin")), 1024));
  const Result own = Shell(Uploader() + " --port com12 --verify " + hex);
  EXPECT_EQ(own.exitCode, 0) << own.err;
  // The usage error's exit status of each form: 2 for the tool's own, 1 for the make form's.
  const std::pair<std::string, int> refused[] = {
      {" --port COM257 " + hex, 2}, {" -p t13 -c quobin -P COM257 -U flash:w:" + hex + ":i", 1}};
  for (const auto& [args, status] : refused) {
    const Result bad = Shell(Uploader() + args);
    EXPECT_EQ(bad.exitCode, status) << args << "\n" << bad.err;
    EXPECT_NE(bad.err.find("COM257 names no port: give COM1 to COM256"), std::string::npos)
        << bad.err;
  }
}

TEST_F(MakeFormBoard, AStuckBitFailsTheVerifyAtItsAddress) {
  SKIP_TIMED_UPLOAD_UNDER_SANITIZERS();
  // blink.bin's byte 0x0010 is 0x07; its bit 0 stuck at 0 reads 0x06.
  StartBoard("--stuck-bit 0x0010:0=0");
  const std::string hex = "'" + Fixture("blink.hex") + "'";
  const Result write = Shell(Uploader() + " -p t13 -c quobin -P COM3 -U flash:w:" + hex + ":i");
  EXPECT_EQ(write.exitCode, 1) << write.err;
  EXPECT_NE(write.err.find("flash verify failed at 0x0010: chip 0x06, file 0x07"),
            std::string::npos)
      << write.err;
  const Result verify =
      Shell(Uploader() + " -p t13 -c quobin -P COM3 --json -U flash:v:" + hex + ":i");
  EXPECT_EQ(verify.exitCode, 1) << verify.err;
  EXPECT_NE(verify.out.find(R"("first_difference":{"memory":"flash","address":16,"chip":6,)"
                            R"("file":7})"),
            std::string::npos)
      << verify.out;
}

using quobin::testing::Led1OnTimes;
using quobin::testing::MedianPeriodMs;

TEST_F(MakeFormBoard, FuseWritesGoThroughTheGuardRails) {
  SKIP_TIMED_UPLOAD_UNDER_SANITIZERS();
  constexpr std::size_t kBlinks = 9;
  const auto blinks = [&](const char* from) {
    const auto until = std::chrono::steady_clock::now() + kBlinkLimit;
    while (Led1OnTimes(ReadFile(dir / "board.out"), from).size() < kBlinks &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(kPollStep);
    return Led1OnTimes(ReadFile(dir / "board.out"), from);
  };
  StartBoard("--load-flash '" + Fixture("blink.hex") + "' --bench-supply");
  // blink.c: LED1 on every 500 ms at the factory's 1.2 MHz.
  const std::vector<double> before = blinks("running loaded program");
  ASSERT_GE(before.size(), kBlinks) << ReadFile(dir / "board.out");
  const std::string tool = Uploader() + " -p t13 -c quobin -P COM3 ";
  // RSTDISBL: refused before the port is opened, so the board sees no tool at all.
  const Result refused =
      Shell(tool + "-U flash:w:'" + Fixture("counter.hex") + "':i -U hfuse:w:0xFE:m");
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.err.find("refused: high fuse 0x1E programs RSTDISBL (bit 0)"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(ReadFile(dir / "board.out").find("tool connected"), std::string::npos);
  const Result written =
      Shell(tool + "-U lfuse:w:0x7A:m -U flash:w:'" + Fixture("blink.hex") + "':i");
  ASSERT_EQ(written.exitCode, 0) << written.err;
  EXPECT_NE(written.err.find("low fuse 0x6A -> 0x7A\n  CKDIV8 (bit 4): unprogrammed"),
            std::string::npos)
      << written.err;
  const std::vector<double> after = blinks("tool disconnected");
  ASSERT_GE(after.size(), kBlinks) << ReadFile(dir / "board.out");
  EXPECT_NEAR(MedianPeriodMs(before), 500, 50);
  EXPECT_NEAR(MedianPeriodMs(before) / MedianPeriodMs(after), 8, 1);
  const Result fuses = Shell(tool + "-U lfuse:r:-:h -U hfuse:r:-:h");
  EXPECT_EQ(fuses.out, "0x7a\n0xff\n") << fuses.err;
}

// Files that are no program for the chip (too big for its flash, or with no byte for it) are
// refused before the port opens, in both forms and by a station: the board sees no tool, and
// its chip still holds and runs the program it had.
TEST_F(MakeFormBoard, FilesThatAreNoProgramForTheChipLeaveTheBoardsProgram) {
  SKIP_TIMED_UPLOAD_UNDER_SANITIZERS();
  StartBoard("--load-flash '" + Fixture("blink.hex") + "'");
  std::ofstream(dir / "upload.py") << "import sys\n\nprint(sys.argv[1])\n";
  const std::string table = "'" + Fixture("attiny25_table.hex") + "'";
  const struct {
    std::string args;
    int exitCode;
    const char* message;
  } cases[] = {
      {"--port COM3 " + table, 2,
       "holds data up to address 0x055F, past the ATtiny13's 1024 bytes of flash"},
      {"--port COM3 upload.py", 2, "upload.py holds no data for the flash: text that is no Intel"},
      {"--ports COM3,COM4 " + table, 2, "holds data up to address 0x055F"},
      {"-p t13 -c quobin -P COM3 -U flash:w:" + table + ":i", 1,
       "data up to 0x055F, past the chip's 1024 bytes of flash"},
      {"-p t13 -c quobin -P COM3 -U flash:w:upload.py:i", 1, "upload.py: line 1"},
  };
  for (const auto& c : cases) {
    const Result r = Shell(Uploader() + " " + c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.args << "\n" << r.out << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << "\n" << r.err;
    EXPECT_EQ(r.out.find("ok"), std::string::npos) << r.out;
  }
  EXPECT_EQ(ReadFile(dir / "board.out").find("tool connected"), std::string::npos)
      << ReadFile(dir / "board.out");
  // Read back through the board: the chip holds blink as it was loaded.
  const Result verify =
      Shell(Uploader() + " -p t13 -c quobin -P COM3 -U flash:v:'" + Fixture("blink.hex") + "':i");
  EXPECT_EQ(verify.exitCode, 0) << verify.err;
  EXPECT_EQ(ReadFile(dir / "flash.bin"), Padded(ReadFile(Fixture("blink.bin")), 1024));
}

// A chip in lock mode 3 gives no reading the data sheet vouches for: every reading of its
// EEPROM (both forms, the fast profile too) is refused with that cause, and the file that was
// to take it stays as it was.
TEST_F(MakeFormBoard, AChipInLockModeThreeRefusesEveryReadingOfItsEeprom) {
  SKIP_TIMED_UPLOAD_UNDER_SANITIZERS();
  StartBoard();
  const Result lock = Shell(Uploader() + " --port COM3 --write-lock 0xFC");
  ASSERT_EQ(lock.exitCode, 0) << lock.out << lock.err;
  std::ofstream(dir / "mine.hex") << "the user's own file";
  for (const std::string args :
       {"--port COM3 --read-eeprom mine.hex", "--port COM3 --fast --read-eeprom mine.hex",
        "-p t13 -c quobin -P COM3 -U eeprom:r:mine.hex:i"}) {
    const Result r = Shell(Uploader() + " " + args);
    EXPECT_EQ(r.exitCode, 1) << args << "\n" << r.out << r.err;
    EXPECT_NE((r.out + r.err).find("cause: the chip's lock bits 0x00 are in mode 3"),
              std::string::npos)
        << args << "\n"
        << r.out << r.err;
    EXPECT_EQ(ReadFile(dir / "mine.hex"), "the user's own file") << args;
  }
}

}  // namespace
