// quobin-flash run as a process by the tests of its command line: its exit status and what it
// printed, the files of one test alone, and the fixtures' images as the chip holds them.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace quobin::testing_flash {

struct ProcessRun {
  int exitCode;
  std::string out, err;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Files of this test alone: ctest runs every test in a process of its own, in parallel.
inline std::string Temp(const std::string& name) {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  return ::testing::TempDir() + "quobin_flash_" + test->test_suite_name() + "_" + test->name() +
         "_" + name;
}

inline std::string Fixture(const std::string& name) {
  return std::string(QUOBIN_FIXTURES_DIR) + "/" + name;
}

// quobin-flash with `args` (shell words), standard input empty.
inline ProcessRun Flash(const std::string& args) {
  const std::string out = Temp("stdout"), err = Temp("stderr");
  const std::string command = std::string("'") + QUOBIN_FLASH_EXE + "' " + args + " >'" + out +
                              "' 2>'" + err + "' </dev/null";
  const int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(out), ReadFile(err)};
}

// The simulated chip's flash after an avr-objcopy -O binary image landed.
inline std::string ExpectedFlash(const std::string& binName) {
  std::string flash = ReadFile(Fixture(binName));
  flash.resize(1024, '\xFF');
  return flash;
}

}  // namespace quobin::testing_flash
