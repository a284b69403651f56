// A full 1 KB upload (32 pages) through the bit-bang device and the FT232R's model, on the real
// clock, with the model's USB round trips, packets, latency timer and sample jitter: the upload
// profile's wall time over the waits it mandates (target at most 1.01, plus 19.2 ms, one
// instruction's time, for each instruction whose answer the run waits for), the same with
// every core kept busy by a spinning thread, and --fast's time over the upload profile's
// (target at most 0.1); the shortest and longest sample the board saw. A target counts as met
// only when the flash came out as the image, the board saw no violation and the run needed no
// recovery; the benchmark exits non-zero when one is not met.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/board_program.h"
#include "hex/hex_image.h"
#include "isp/isp.h"
#include "serial/clock.h"
#include "serial/ftdi_bitbang_device.h"
#include "serial/port.h"
#include "sim/ft232r_model.h"
#include "sim/sim_board.h"

namespace {

using namespace quobin;

constexpr int kPages = 32;
constexpr double kUploadTarget = 1.01;
constexpr double kFastTarget = 0.1;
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
  bool good() const {
    return result.ok() && flashOk && violations == 0 && result.recoveries.empty();
  }
};

// One run of `profile` through a fresh board, model and device; `busy` keeps every core
// spinning while it runs.
Outcome RunThroughTheModel(bool fast, bool busy) {
  Outcome o;
  auto board = std::make_shared<sim::Board>();
  sim::Ft232rModel* model = nullptr;
  FtdiTiming timing, shortTiming;
  SetDeviceResolver([&](const std::string&) -> std::unique_ptr<SerialDevice> {
    auto bus = std::make_unique<sim::Ft232rModel>(board);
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
  std::atomic<bool> stop{false};
  std::vector<std::thread> spinners;
  if (busy) {
    for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i) {
      spinners.emplace_back([&stop] {
        while (!stop.load(std::memory_order_relaxed)) {
        }
      });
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
  stop = true;
  for (std::thread& t : spinners) t.join();
  o.played = model->Played();
  o.written = static_cast<long>(device->SamplesWritten()) - writtenAtOpen;
  PortClose();
  SetDeviceResolver({});
  o.flashOk = true;
  for (int i = 0; i < kPages * kPageBytes; ++i) {
    o.flashOk = o.flashOk && board->Flash()[static_cast<std::size_t>(i)] ==
                                 FlashImage[static_cast<std::size_t>(i)];
  }
  o.violations = static_cast<int>(board->Violations().size());
  return o;
}

void PrintRun(const char* title, const Outcome& o) {
  std::printf("%s\n", title);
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

  const Outcome upload = RunThroughTheModel(false, false);
  PrintRun("upload of 32 pages through the FT232R model (real clock)", upload);
  std::printf("  mandated waits:    %.1f ms, %d instructions waited for (allowed %.1f ms)\n",
              mandatedMs, kReadInstructions, allowedMs);
  // What the jitter allowance costs: a phase of whole samples, whose shortest run reaches it.
  const FtdiTiming& t = upload.timing;
  const int phaseSamples = t.SamplesFor(kIspPhaseMs);
  std::printf("  a 0.15 ms phase:   %d samples, %.4f ms at the mean sample\n", phaseSamples,
              phaseSamples * 1e3 / std::max(1.0, t.pinRateHz));
  bool ok = Judge("ratio:", upload.wallMs / mandatedMs, uploadTarget, upload);

  const Outcome busy = RunThroughTheModel(false, true);
  PrintRun("the same with every core busy", busy);
  ok = Judge("ratio:", busy.wallMs / mandatedMs, uploadTarget, busy) && ok;

  const Outcome fast = RunThroughTheModel(true, false);
  PrintRun("--fast, 32 pages through the FT232R model (real clock)", fast);
  ok = Judge("fast / upload:", fast.wallMs / upload.wallMs, kFastTarget, fast) && ok;
  return ok ? 0 : 1;
}
