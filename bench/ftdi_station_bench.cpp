// The programming station through the FT4232H's model on the real clock: one board on channel A,
// then four, one on each channel of the one simulated chip (each worker its own simulated board
// behind its channel, the four channels served in turn by the chip's one high-speed link), with
// the fast profile, a full 1 KB file and a serial number each. Prints the wall time of each
// station run (the median of kRepeats) and the ratio of four boards to one, against the target
// of at most 1.15, and the processor time the workers took. A run counts only when every board
// passed (each worker checks its simulated board's flash against the file and that the board
// saw no violation) with a serial number of its own; the benchmark exits non-zero otherwise.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr double kTargetRatio = 1.15;
constexpr int kRepeats = 3;
constexpr int kChannels = 4;

struct StationRun {
  bool ok = false;
  double wallS = 0;
  double cpuS = 0;  // the station's and its workers' processor time
  std::string output;
};

StationRun RunStation(int boards, const fs::path& dir) {
  StationRun r;
  const fs::path serials = dir / "serials.txt";
  fs::remove(serials);
  std::string ports;
  for (int c = 0; c < boards; ++c)
    ports += std::string(c ? "," : "") + "ftdi:SIM:" + static_cast<char>('A' + c);
  const std::string output = (dir / "out.txt").string();
  const std::string command = std::string("'") + QUOBIN_FLASH_EXE +
                              "' --sim-ftdi=ft4232h --fast --ports " + ports +
                              " --serial 0x10:100 --serial-file '" + serials.string() + "' '" +
                              QUOBIN_FIXTURES_DIR + "/fullflash.hex' > '" + output + "' 2>&1";
  rusage before{}, after{};
  getrusage(RUSAGE_CHILDREN, &before);
  const auto start = std::chrono::steady_clock::now();
  const int status = std::system(command.c_str());
  r.wallS = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  getrusage(RUSAGE_CHILDREN, &after);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  r.cpuS = seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime) -
           seconds(before.ru_stime);
  std::ifstream in(output);
  r.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // Every board passed, each with its own number: the summary line and one number per board.
  const std::string summary =
      std::to_string(boards) + " boards: " + std::to_string(boards) + " passed";
  std::set<std::string> numbers;
  std::istringstream lines(r.output);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("ftdi:SIM:", 0) != 0 || line.find(": ") != std::string::npos) continue;
    std::istringstream fields(line);
    std::string port, result, pages, time, unit, recoveries, serial;
    fields >> port >> result >> pages >> time >> unit >> recoveries >> serial;
    if (result == "ok") numbers.insert(serial);
  }
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
         r.output.find(summary) != std::string::npos && static_cast<int>(numbers.size()) == boards;
  return r;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  const fs::path dir =
      fs::temp_directory_path() / ("ftdi_station_bench_" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::vector<double> one, four, oneCpu, fourCpu;
  bool ok = true;
  for (int i = 0; i < kRepeats; ++i) {
    for (int boards : {1, kChannels}) {
      const StationRun r = RunStation(boards, dir);
      std::printf("%d board%s: %.2f s wall, %.2f s processor, %s\n", boards, boards == 1 ? "" : "s",
                  r.wallS, r.cpuS, r.ok ? "every board exact" : "FAILED");
      if (!r.ok) std::printf("%s\n", r.output.c_str());
      ok = ok && r.ok;
      (boards == 1 ? one : four).push_back(r.wallS);
      (boards == 1 ? oneCpu : fourCpu).push_back(r.cpuS);
    }
  }
  const double ratio = Median(four) / Median(one);
  std::printf("median: 1 board %.2f s (%.2f s processor), %d boards %.2f s (%.2f s processor)\n",
              Median(one), Median(oneCpu), kChannels, Median(four), Median(fourCpu));
  std::printf("4 boards / 1 board: %.3f (target at most %.2f: %s)\n", ratio, kTargetRatio,
              ok && ratio <= kTargetRatio ? "met" : "not met");
  fs::remove_all(dir);
  return ok && ratio <= kTargetRatio ? 0 : 1;
}
