// quobin-flash as a process: real hex files into the simulated board, a port where no chip
// answers (a pseudo-terminal carries no modem lines), usage errors, the VCD trace.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct ProcessRun {
  int exitCode;
  std::string out, err;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Files of this test alone: ctest runs the tests of this program in parallel processes.
std::string Temp(const std::string& name) {
  return testing::TempDir() + "quobin_flash_" +
         testing::UnitTest::GetInstance()->current_test_info()->name() + "_" + name;
}

std::string Fixture(const std::string& name) {
  return std::string(QUOBIN_FIXTURES_DIR) + "/" + name;
}

ProcessRun Flash(const std::string& args) {
  const std::string out = Temp("stdout"), err = Temp("stderr");
  const std::string command = std::string("'") + QUOBIN_FLASH_EXE + "' " + args + " >'" + out +
                              "' 2>'" + err + "' </dev/null";
  const int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(out), ReadFile(err)};
}

std::string ExpectedFlash(const std::string& binName) {
  std::string flash = ReadFile(Fixture(binName));
  flash.resize(1024, '\xFF');
  return flash;
}

TEST(QuobinFlash, SimulatedBoardReceivesRealPrograms) {
  const struct {
    const char* program;
    const char* options;
    const char* pages;
  } cases[] = {{"counter", "--sim", "pages written: 5"},
               {"blink", "--sim --bootloader", "pages written: 3"},
               {"fullflash", "--sim", "pages written: 32"}};
  for (const auto& c : cases) {
    const std::string dump = Temp(std::string(c.program) + ".bin");
    const ProcessRun r = Flash(std::string(c.options) + " --dump-flash '" + dump + "' '" +
                               Fixture(std::string(c.program) + ".hex") + "'");
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(ReadFile(dump), ExpectedFlash(std::string(c.program) + ".bin")) << c.program;
    EXPECT_NE(r.out.find("  ........  \n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("   ok\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.pages), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("elapsed: "), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "") << "no violation, no error";
  }
}

TEST(QuobinFlash, NoChipOnThePortExitsOneWithoutOk) {
  // A pseudo-terminal opens like a port but has no modem lines: CTS never answers.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string slave = ptsname(master);
  const ProcessRun r = Flash("--port '" + slave + "' '" + Fixture("blink.hex") + "'");
  close(master);
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("   Fehler\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("ok"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("pages written: 0"), std::string::npos) << r.out;
}

TEST(QuobinFlash, UsageErrorsAndUnreadableFilesExitTwo) {
  const std::string hex = "'" + Fixture("blink.hex") + "'";
  const std::string missing = Temp("no_such.hex");
  // A named pipe is no hex file: refused at once, where opening it would wait for a writer.
  const std::string pipe = Temp("pipe.hex");
  ::unlink(pipe.c_str());
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const struct {
    std::string args;
    const char* message;
  } cases[] = {
      {"", "no hex file given"},
      {hex, "either --sim or --port"},
      {"--sim --port COM1 " + hex, "either --sim or --port"},
      {"--port COM1 --dump-flash x.bin " + hex, "--dump-flash needs the simulated board"},
      {"--sim --frobnicate " + hex, "unknown option --frobnicate"},
      {"--sim '" + missing + "'", "No such file or directory"},
      {"--sim '" + testing::TempDir() + "'", "Is a directory"},
      {"--sim '" + pipe + "'", "cannot open"},
      {"--sim /dev/zero", "cannot open"},
  };
  for (const auto& c : cases) {
    const ProcessRun r = Flash(c.args);
    EXPECT_EQ(r.exitCode, 2) << c.args;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << "\n" << r.err;
  }
  EXPECT_NE(Flash("--sim '" + missing + "'").err.find(missing), std::string::npos);
  ::unlink(pipe.c_str());
}

TEST(QuobinFlash, RecordsBeyondTheImageAreNamedAndDropped) {
  // Two bytes at 0x0000, then a record at 0x1400 (5120), past the image's last address 5000.
  const std::string hex = Temp("beyond.hex");
  std::ofstream(hex) << ":020000000C945E\r\n:04140000DEADBEEFB0\r\n:00000001FF\r\n";
  const std::string dump = Temp("beyond.bin");
  const ProcessRun r = Flash("--sim --dump-flash '" + dump + "' '" + hex + "'");
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("record at 0x1400 reaches past the image"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("4 data bytes dropped"), std::string::npos) << r.out;
  std::string expected = "\x0C\x94";
  expected.resize(1024, '\xFF');
  EXPECT_EQ(ReadFile(dump), expected);
}

TEST(QuobinFlash, TraceHoldsEveryLineChangeAndCtsSample) {
  const std::string vcd = Temp("trace.vcd");
  const ProcessRun r = Flash("--sim --trace '" + vcd + "' '" + Fixture("blink.hex") + "'");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::istringstream in(ReadFile(vcd));
  std::string line;
  int samples = 0, breakChanges = 0, stamps = 0;
  long long last = -1;
  bool ordered = true, definitions = false;
  while (std::getline(in, line)) {
    if (line == "$enddefinitions $end") definitions = true;
    if (line.size() == 2 && line[1] == '%') ++samples;  // the sample marker toggles per read
    if (line.size() == 2 && line[1] == '#') ++breakChanges;
    if (!line.empty() && line[0] == '#') {
      const long long t = std::stoll(line.substr(1));
      ordered = ordered && t > last;
      last = t;
      ++stamps;
    }
  }
  EXPECT_TRUE(definitions);
  EXPECT_TRUE(ordered);
  // 3 pages: Programming Enable, Chip Erase and 3 x 33 instructions of 4 bytes, 8 bits each;
  // the dump's initial values add one line per signal.
  const int bytes = 4 * (2 + 3 * 33);
  EXPECT_EQ(samples, 8 * bytes + 1);
  EXPECT_GE(breakChanges, 2 * 8 * bytes);
  EXPECT_GT(stamps, 1000);
}

}  // namespace
