// The programming station on the real clock: one board, then eight, each behind its own
// quobin-board process, with the fast profile (or, given --upload-profile, the window's), a
// full 1 KB file and a serial number each. Prints each run's wall time and the ratio of eight
// boards to one, against the target of at most 1.25 where there is a processor for each worker
// and each board program besides one for the rest; says so where there is not, with the load
// of the machine, and then judges the most boards that fit by the same target. A run counts
// only when every board holds the file and its own number and no board saw a violation; the
// benchmark exits non-zero otherwise.
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "chip/attiny13.h"
#include "tests/support/exec_child.h"

namespace {

namespace fs = std::filesystem;

constexpr int kBoards = 8;
constexpr double kTargetRatio = 1.25;
constexpr int kSerialAddress = 0;
constexpr auto kStartLimit = std::chrono::seconds(10);

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

pid_t Start(const std::vector<std::string>& args, const fs::path& dir, const fs::path& output) {
  const pid_t pid = fork();
  if (pid == 0) quobin::testing::ExecWithOutput(args, dir.string(), output.string());
  return pid;
}

int Violations(const fs::path& log) {
  std::ifstream in(log);
  int n = 0;
  for (std::string line; std::getline(in, line);)
    n += line.find("  violation: ") != std::string::npos;
  return n;
}

struct Outcome {
  bool good = false;
  double wallMs = 0;
};

// `boards` board programs in a fresh folder, one station run over all of them.
Outcome RunStation(int boards, const fs::path& dir, bool fast) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::vector<pid_t> pids;
  std::string ports;
  for (int i = 1; i <= boards; ++i) {
    const std::string n = std::to_string(i);
    pids.push_back(Start({QUOBIN_BOARD_EXE, "--headless", "--port", "COM" + n, "--dump-flash",
                          "fl" + n + ".bin", "--dump-eeprom", "ee" + n + ".bin"},
                         dir, dir / ("board" + n + ".log")));
    ports += (i > 1 ? "," : "") + (dir / ("COM" + n)).string();
  }
  const auto until = std::chrono::steady_clock::now() + kStartLimit;
  for (int i = 1; i <= boards; ++i) {
    while (!fs::exists(dir / ("COM" + std::to_string(i))) &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::string> args = {
      QUOBIN_FLASH_EXE, "--ports",    ports,   "--serial", std::to_string(kSerialAddress),
      "--serial-file",  "serial.txt", "--log", "log.csv",  QUOBIN_FIXTURES_DIR "/fullflash.hex"};
  if (fast) args.insert(args.begin() + 1, "--fast");
  const pid_t station = Start(args, dir, dir / "station.out");
  int status = 0;
  waitpid(station, &status, 0);
  Outcome o;
  o.wallMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  for (pid_t pid : pids) kill(pid, SIGTERM);
  for (pid_t pid : pids) waitpid(pid, nullptr, 0);

  const std::string image = ReadFile(QUOBIN_FIXTURES_DIR "/fullflash.bin");
  std::set<int> numbers;
  int exact = 0, violations = 0;
  for (int i = 1; i <= boards; ++i) {
    const std::string n = std::to_string(i);
    const std::string flash = ReadFile(dir / ("fl" + n + ".bin"));
    exact += flash.size() >= image.size() && flash.compare(0, image.size(), image) == 0;
    const std::string ee = ReadFile(dir / ("ee" + n + ".bin"));
    if (ee.size() > kSerialAddress + 1 &&
        (static_cast<std::uint8_t>(ee[kSerialAddress]) != 0xFF ||
         static_cast<std::uint8_t>(ee[kSerialAddress + 1]) != 0xFF))
      numbers.insert(static_cast<std::uint8_t>(ee[kSerialAddress]) |
                     static_cast<std::uint8_t>(ee[kSerialAddress + 1]) << 8);
    violations += Violations(dir / ("board" + n + ".log"));
  }
  const bool exited0 = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  o.good =
      exited0 && exact == boards && static_cast<int>(numbers.size()) == boards && violations == 0;
  std::printf(
      "%d board%s: %.1f ms; exit %d, %d of %d flashes exact, %zu distinct numbers, %d "
      "violations\n",
      boards, boards == 1 ? "" : "s", o.wallMs, WIFEXITED(status) ? WEXITSTATUS(status) : -1, exact,
      boards, numbers.size(), violations);
  if (!o.good) std::printf("%s", ReadFile(dir / "station.out").c_str());
  if (o.good) fs::remove_all(dir);
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const bool fast = !(argc > 1 && std::string(argv[1]) == "--upload-profile");
  cpu_set_t set;
  CPU_ZERO(&set);
  const int processors = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  const int atOnce = processors > 1 ? processors - 1 : 1;
  std::string load = ReadFile("/proc/loadavg");
  if (!load.empty() && load.back() == '\n') load.pop_back();
  std::printf("station: fullflash.hex (%d pages), %s profile, a serial number each\n",
              quobin::kFlashPages, fast ? "fast" : "upload");
  std::printf("processors %d, workers at once %d, load average %s\n", processors, atOnce,
              load.c_str());
  const fs::path dir = fs::temp_directory_path() / ("station_bench_" + std::to_string(getpid()));
  const Outcome one = RunStation(1, dir, fast);
  const Outcome eight = RunStation(kBoards, dir, fast);
  const double ratio = eight.wallMs / one.wallMs;
  // The 1-minute load before the runs: processors other programs already keep busy. Each worker
  // spins while it times its lines, and so does each board program while it serves a run (the
  // board server's spin), so N boards through N board programs need 2N processors besides one
  // for the rest: real boards need none of the second N.
  const double busy = std::atof(load.c_str());
  const double free = processors - busy;
  const auto fits = [&](int boards) { return atOnce >= boards && free >= 2 * boards + 1; };
  const char* const verdict = !(one.good && eight.good) ? "not met: a run was wrong"
                              : !fits(kBoards) ? "not applicable: fewer free processors than "
                                                 "2 x boards + 1 (processors less the load)"
                              : ratio <= kTargetRatio ? "met"
                                                      : "not met";
  std::printf("ratio %d boards / 1 board: %.3f (target at most %.2f: %s)\n", kBoards, ratio,
              kTargetRatio, verdict);
  bool good = one.good && eight.good;
  // Where eight do not fit, the most boards that do show whether the station keeps its boards
  // apart: their ratio is judged by the same target.
  const int most = std::min(kBoards, static_cast<int>((free - 1) / 2));
  if (!fits(kBoards) && most >= 2) {
    const Outcome some = RunStation(most, dir, fast);
    const double someRatio = some.wallMs / one.wallMs;
    std::printf(
        "ratio %d boards / 1 board (the most this machine's free processors carry with "
        "their board programs): %.3f (target at most %.2f: %s)\n",
        most, someRatio, kTargetRatio,
        !some.good                  ? "not met: a run was wrong"
        : someRatio <= kTargetRatio ? "met"
                                    : "not met");
    good = good && some.good;
  }
  return good ? 0 : 1;
}
