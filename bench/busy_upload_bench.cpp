// Full 1 KB uploads through the board program on a busy machine: the benchmark starts a busy
// loop for every processor but one (as a compile in the background would), runs the uploads
// one after the other through ./COM3 served by quobin-board, and ends the loops. For each run
// it prints whether the flash came out as the image, the recoveries the run needed, the
// violations the board saw, the DTR-off stretches over 1 ms in the tool's own timing (each one
// a 1 bit or pulse that a real board would have taken for the end of its reset) and the time it
// took. The target: every run exact. With LOOPS 0 it is the same series on a quiet machine.
//
//   busy_upload_bench [RUNS] [LOOPS]   (defaults: 10 runs, one loop fewer than processors)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/board_program.h"
#include "hex/hex_image.h"
#include "isp/flash_result.h"
#include "isp/profiles.h"
#include "isp/sessions.h"
#include "serial/clock.h"
#include "serial/port.h"

namespace {

namespace fs = std::filesystem;
using namespace quobin;

constexpr int kPages = kFlashPages;  // the whole 1 KB flash
constexpr int kDefaultRuns = 10;
// The board writes its flash dump on its next tick after the tool has let go.
constexpr auto kDumpSettle = std::chrono::milliseconds(200);
constexpr auto kStartPoll = std::chrono::milliseconds(50);
constexpr int kStartPolls = 100;

std::vector<pid_t> loops;

void EndLoops() {
  for (pid_t p : loops) kill(p, SIGKILL);
  for (pid_t p : loops) waitpid(p, nullptr, 0);
  loops.clear();
}

extern "C" void OnSignal(int) {
  for (pid_t p : loops) kill(p, SIGKILL);
  _exit(2);
}

void StartLoops(int count) {
  for (int i = 0; i < count; ++i) {
    const pid_t p = fork();
    if (p == 0) {
      volatile unsigned long spin = 0;
      for (;;) spin = spin + 1;
    }
    loops.push_back(p);
  }
}

using bench::CountViolations;

bool FlashIsImage(const fs::path& dump) {
  const std::vector<std::uint8_t> flash = bench::ReadBinary(dump);
  return bench::FlashIsTheImage(flash.data(), flash.size(), kPages * kPageBytes);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : kDefaultRuns;
  const int processors = static_cast<int>(std::thread::hardware_concurrency());
  const int loopCount = argc > 2 ? std::atoi(argv[2]) : std::max(0, processors - 1);
  signal(SIGINT, OnSignal);
  signal(SIGTERM, OnSignal);

  FlashImage.fill(0xFF);
  for (int i = 0; i < kPages * kPageBytes; ++i)
    FlashImage[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 37 + 11);
  ImageTop = kPages * kPageBytes - 1;

  UseRealClock();
  bench::BoardProgram board("busy_upload_bench", {"--dump-flash", "flash.bin"});
  auto stretches = std::make_shared<bench::DtrOffWatch::Count>();
  bench::DtrOffWatch::Install(stretches);
  for (int i = 0; i < kStartPolls && !fs::exists(fs::symlink_status("COM3")); ++i)
    std::this_thread::sleep_for(kStartPoll);

  std::printf("%d uploads of %d pages through the board program, %d busy loops on %d processors\n",
              runs, kPages, loopCount, processors);
  StartLoops(loopCount);
  bench::Quiet quiet;
  const FlashProfile profile = UploadProfile(quiet, quiet, {});
  const double mandatedMs = MandatedWaitMs(profile, kPages);
  int exact = 0, recoveries = 0, stretchesInAll = 0;
  for (int run = 1; run <= runs; ++run) {
    const int violationsBefore = CountViolations("board.log");
    *stretches = {};
    if (PortOpenDefault(3) != 1) {
      std::printf("  run %2d: the board program did not open\n", run);
      continue;
    }
    const auto start = std::chrono::steady_clock::now();
    const FlashResult result = ProgramFlash(profile);
    const double wallMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    PortClose();
    std::this_thread::sleep_for(kDumpSettle);
    const bool flashOk = result.ok() && FlashIsImage("flash.bin");
    exact += flashOk ? 1 : 0;
    recoveries += static_cast<int>(result.recoveries.size());
    stretchesInAll += stretches->stretches;
    std::printf(
        "  run %2d: %s, %2zu recoveries, %3d violations seen by the board, %2d DTR-off "
        "stretches over 1 ms (longest %.2f ms), %.1f s (%.2f of the mandated waits)\n",
        run, flashOk ? "exact" : "WRONG", result.recoveries.size(),
        CountViolations("board.log") - violationsBefore, stretches->stretches, stretches->longestMs,
        wallMs / 1000.0, wallMs / mandatedMs);
    std::fflush(stdout);
  }
  EndLoops();
  std::printf(
      "exact: %d of %d, recoveries: %d, DTR-off stretches over 1 ms: %d (target: %d of "
      "%d exact: %s)\n",
      exact, runs, recoveries, stretchesInAll, runs, runs, exact == runs ? "met" : "not met");
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) == 3)
    std::printf("load average after the runs: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
  return exact == runs ? 0 : 1;
}
