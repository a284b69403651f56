// A full 1 KB upload (32 pages) through the bit-bang device and the FTDI chips' models, on the
// real clock, with the models' USB round trips, packets, latency timer and clocks:
// - the FT232H (exact clock, high-speed USB): the upload profile's wall time over the waits it
//   mandates (target at most 1.01, plus 19.2 ms, one instruction's time, for each instruction
//   whose answer the run waits for), the same with every core kept busy by a spinning process,
//   and --fast's time over the upload profile's (target at most 0.03);
// - the FT232R with its erratum (samples now and then stretched up to 1 ms) behind a board
//   whose RES lets go 1 ms after DTR goes off: ten runs with ten seeds, each of which must be
//   exact or end in "   Fehler" before the erase with the erratum named and the old program
//   intact (how many land is printed), and the same behind a board with RES held at GND, where
//   the run's ratio is printed for comparison.
// A target counts as met only when the flash came out as the image, the board saw no violation
// and the run needed no recovery; the benchmark exits non-zero when one is not met.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/board_program.h"
#include "hex/hex_image.h"
#include "isp/exchange.h"
#include "isp/flash_result.h"
#include "isp/profiles.h"
#include "isp/sessions.h"
#include "serial/clock.h"
#include "serial/ftdi_bitbang_device.h"
#include "serial/port.h"
#include "sim/ft232r_model.h"
#include "sim/sim_board.h"

namespace {

using namespace quobin;

constexpr int kPages = quobin::kFlashPages;  // the whole 1 KB flash
constexpr double kUploadTarget = 1.01;
constexpr double kFastTarget = 0.03;
// The FT232R runs with its erratum: seeds, and the board's hold behind it (RES held at GND:
// longer than any run keeps DTR off outside its restart).
constexpr int kErratumRuns = 10;
constexpr double kResHeldMs = 100;
// One instruction at the window's phases: 4 bytes of 8 bits of 4 phases of 0.15 ms.
constexpr double kReadInstructionAllowanceMs = 19.2;
// The instructions whose answer an upload waits for: Programming Enable's echo, the signature
// at the start, the check after the erase and after each page but the last, and the whole
// signature after the last.
constexpr int kSignatureBytes = 3;
constexpr int kReadInstructions = 1 + kSignatureBytes + kPages + kSignatureBytes;

struct Outcome {
  FlashResult result;
  double wallMs = 0;
  bool flashOk = false;
  int violations = 0;
  sim::Ft232rPlayed played;
  FtdiTiming timing;
  FtdiTiming shortTiming;  // --fast: the rate of short steps (pinRateHz 0: none)
  long written = 0;        // samples the device handed over during the run
  bool oldIntact = false;  // the flash as it was before the run (Setup::oldProgram)
  bool good() const {
    return result.ok() && flashOk && violations == 0 && result.recoveries.empty();
  }
};

struct Setup {
  sim::Ft232rOptions chip;
  double boardHoldMs = 0;   // 0: the board's default (1 ms)
  bool oldProgram = false;  // a program on the chip before the run, to see whether it stayed
};

// One run of `profile` through a fresh board, model and device; `busy` keeps every core
// spinning while it runs.
Outcome RunThroughTheModel(bool fast, bool busy, const Setup& setup = {}) {
  Outcome o;
  auto board = std::make_shared<sim::Board>();
  if (setup.boardHoldMs > 0) board->SetResetHoldMs(setup.boardHoldMs);
  std::vector<std::uint8_t> old(kPages * kPageBytes);
  for (std::size_t i = 0; i < old.size(); ++i) old[i] = static_cast<std::uint8_t>(i * 11 + 5);
  if (setup.oldProgram) board->SetFlash(old.data(), old.size());
  sim::Ft232rModel* model = nullptr;
  FtdiTiming timing, shortTiming;
  // On the real clock a read waits for the chip's next packet, as libftdi's does.
  sim::Ft232rOptions chip = setup.chip;
  chip.blockingReads = true;
  SetDeviceResolver([&](const std::string&) -> std::unique_ptr<SerialDevice> {
    auto bus = std::make_unique<sim::Ft232rModel>(board, chip);
    model = bus.get();
    std::string error;
    auto device = FtdiBitbangDevice::Open(std::move(bus), {}, error, fast);
    if (!device) std::printf("  the device did not open: %s\n", error.c_str());
    if (device) timing = device->Timing();
    if (device) shortTiming = device->ShortTiming();
    return device;
  });
  if (PortOpenDefault(1) != 1) return o;
  model->ClearPlayed();
  o.timing = timing;
  o.shortTiming = shortTiming;
  const auto* device = dynamic_cast<const FtdiBitbangDevice*>(PortDevice());
  const long writtenAtOpen = static_cast<long>(device->SamplesWritten());
  // Every core kept busy by other programs: a spinning process each (threads of this process
  // would be raised to real time with the run, and a run that waits on USB would then wait
  // behind them for a processor, which no other program's load does).
  std::vector<pid_t> spinners;
  if (busy) {
    for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        for (;;) {
        }
      }
      if (pid > 0) spinners.push_back(pid);
    }
  }
  bench::Quiet quiet;
  FlashProfile profile = fast ? FastProfile(quiet, quiet, {}) : UploadProfile(quiet, quiet, {});
  // --fast without --phase-us: the phase is the tool's own choice.
  profile.phaseFitsClock = fast;
  const auto start = std::chrono::steady_clock::now();
  o.result = ProgramFlash(profile);
  o.wallMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  for (const pid_t pid : spinners) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  o.played = model->Played();
  o.written = static_cast<long>(device->SamplesWritten()) - writtenAtOpen;
  PortClose();
  SetDeviceResolver({});
  o.flashOk = o.oldIntact = true;
  for (int i = 0; i < kPages * kPageBytes; ++i) {
    const auto at = static_cast<std::size_t>(i);
    o.flashOk = o.flashOk && board->Flash()[at] == FlashImage[at];
    o.oldIntact = o.oldIntact && board->Flash()[at] == old[at];
  }
  o.violations = static_cast<int>(board->Violations().size());
  return o;
}

void PrintRun(const std::string& title, const Outcome& o) {
  std::printf("%s\n", title.c_str());
  std::printf("  run:               %s, flash %s, %d violations, %zu recoveries\n",
              o.result.ok() ? "ok" : "failed", o.flashOk ? "as the image" : "DIFFERS", o.violations,
              o.result.recoveries.size());
  std::printf("  wall time:         %.1f ms\n", o.wallMs);
  std::printf("  samples written:   %ld by the device\n", o.written);
  std::printf(
      "  samples:           %ld, %.2f to %.2f us as the board saw them (the device "
      "allowed for %.2f to %.2f at %.1f kHz measured)\n",
      o.played.samples, o.played.shortestMs * 1e3, o.played.longestMs * 1e3,
      o.timing.shortestMs * 1e3, o.timing.longestMs * 1e3, o.timing.pinRateHz / 1e3);
  if (o.shortTiming.pinRateHz > 0) {
    std::printf("  short steps:       at %.1f kHz measured, each sample %.2f to %.2f us\n",
                o.shortTiming.pinRateHz / 1e3, o.shortTiming.shortestMs * 1e3,
                o.shortTiming.longestMs * 1e3);
  }
  std::printf(
      "  stalls:            %ld, the longest %.3f ms, %ld with DTR off and the board "
      "powered (the reset gap, the lines switched at the session's ends)\n",
      o.played.stalls, o.played.longestStallMs, o.played.stallsWithDtrOff);
  if (o.played.stretched > 0) {
    std::printf(
        "  erratum:           %ld samples stretched, %ld with DTR off and the board powered, "
        "the longest of those %.3f ms\n",
        o.played.stretched, o.played.stretchedWithDtrOff, o.played.longestStretchWithDtrOffMs);
  }
}

// A phase of the window's 0.15 ms in whole samples at the rate the device measured.
void PrintPhase(const Outcome& o) {
  const FtdiTiming& t = o.timing;
  const int phaseSamples = t.SamplesFor(kIspPhaseMs);
  std::printf("  a 0.15 ms phase:   %d samples, %.4f ms at the mean sample\n", phaseSamples,
              phaseSamples * 1e3 / std::max(1.0, t.pinRateHz));
}

bool Judge(const char* what, double ratio, double target, const Outcome& o) {
  const bool met = o.good() && ratio <= target;
  std::printf("  %-18s %.4f (target at most %.2f: %s)\n", what, ratio, target,
              met        ? "met"
              : o.good() ? "not met"
                         : "not met: the upload was wrong");
  return met;
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each line as it is printed
  UseRealClock();
  FlashImage.fill(0xFF);
  for (int i = 0; i < kPages * kPageBytes; ++i)
    FlashImage[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 37 + 11);
  ImageTop = kPages * kPageBytes - 1;
  bench::Quiet quiet;
  const double mandatedMs = MandatedWaitMs(UploadProfile(quiet, quiet, {}), kPages);
  const double allowedMs =
      kUploadTarget * mandatedMs + kReadInstructions * kReadInstructionAllowanceMs;
  const double uploadTarget = allowedMs / mandatedMs;
  std::printf("mandated waits:      %.1f ms, %d instructions waited for (allowed %.1f ms)\n",
              mandatedMs, kReadInstructions, allowedMs);

  Setup h;
  h.chip.chip = FtdiChip::FT232H;
  const Outcome upload = RunThroughTheModel(false, false, h);
  PrintRun("upload of " + std::to_string(kPages) + " pages through the FT232H model (real clock)",
           upload);
  PrintPhase(upload);
  bool ok = Judge("ratio:", upload.wallMs / mandatedMs, uploadTarget, upload);

  const Outcome busy = RunThroughTheModel(false, true, h);
  PrintRun("the same with every core busy", busy);
  ok = Judge("ratio:", busy.wallMs / mandatedMs, uploadTarget, busy) && ok;

  const Outcome fast = RunThroughTheModel(true, false, h);
  PrintRun("--fast, " + std::to_string(kPages) + " pages through the FT232H model (real clock)",
           fast);
  ok = Judge("fast / upload:", fast.wallMs / upload.wallMs, kFastTarget, fast) && ok;
  // What the fast profile itself mandates at the phase the run took (its restart, the chip's
  // erase and page writes, the trains, the instructions): the floor of any device.
  FlashProfile fastProfile = FastProfile(quiet, quiet, {});
  fastProfile.phaseMs = fast.result.phaseMs;
  const double fastMandatedMs = MandatedWaitMs(fastProfile, kPages);
  std::printf(
      "  fast's own waits:  %.1f ms at its %.2f us phase (%.4f of the upload profile's "
      "time); the run took %.4f of them\n",
      fastMandatedMs, fast.result.phaseMs * 1e3, fastMandatedMs / upload.wallMs,
      fast.wallMs / fastMandatedMs);

  // The FT232R with its erratum, behind the board as it comes (RES lets go after 1 ms).
  int landed = 0, refused = 0, wrong = 0;
  for (int seed = 1; seed <= kErratumRuns; ++seed) {
    Setup r;
    r.chip.seed = static_cast<std::uint64_t>(seed);
    r.oldProgram = true;
    const Outcome o = RunThroughTheModel(false, false, r);
    const bool named = o.result.failure == FlashFailure::PortUnfit &&
                       o.result.port.fault == PortFault::SampleStretch;
    if (o.good()) {
      ++landed;
    } else if (named && o.oldIntact && o.result.pagesWritten == 0) {
      ++refused;
    } else {
      ++wrong;
      PrintRun("FT232R run " + std::to_string(seed) + ": neither exact nor refused by name", o);
    }
    if (seed == 1) PrintRun("FT232R with its erratum, board as it comes (run 1 of 10)", o);
  }
  std::printf(
      "FT232R with its erratum, board as it comes: %d of %d landed, %d ended before the erase "
      "naming the erratum with the old program intact, %d otherwise (target 0)\n",
      landed, kErratumRuns, refused, wrong);
  ok = wrong == 0 && ok;

  // The same chip behind a board with RES held: stretches do no harm.
  Setup held;
  held.boardHoldMs = kResHeldMs;
  const Outcome r = RunThroughTheModel(false, false, held);
  PrintRun("FT232R with its erratum, RES held at GND", r);
  PrintPhase(r);
  std::printf("  ratio:             %.4f (for comparison; %s)\n", r.wallMs / mandatedMs,
              r.good() ? "exact" : "NOT exact");
  ok = r.good() && ok;
  return ok ? 0 : 1;
}
