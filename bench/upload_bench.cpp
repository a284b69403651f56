// A full 1 KB upload (32 pages, upload profile) into the in-process simulated board on the
// real clock: its wall time over the sum of the waits the sequence mandates (every phase of
// every bit, every DTR pulse, the restart and the reset gap), and that ratio against the
// target of 1.02. The rest is the cost of the line operations and the board behind them.
// The run raises its priority as the tool does (on Linux the highest nice value allowed
// wherever real-time scheduling would be throttled).
#include <chrono>
#include <cstdio>

#include "hex/hex_image.h"
#include "isp/isp.h"
#include "serial/clock.h"
#include "serial/port.h"
#include "sim/sim_board.h"

namespace {

constexpr int kPages = 32;
constexpr double kTargetRatio = 1.02;

struct Quiet : quobin::StatusSink, quobin::ProgressSink {
  void ShowStatus(const std::string&) override {}
  void SetMaximum(int) override {}
  void SetPosition(int) override {}
};

}  // namespace

int main() {
  using namespace quobin;
  UseRealClock();

  // An image that fills the chip: a pattern with set and cleared bits in every byte.
  FlashImage.fill(0xFF);
  for (int i = 0; i < kPages * kPageBytes; ++i)
    FlashImage[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 37 + 11);
  ImageTop = kPages * kPageBytes - 1;

  auto board = sim::InstallSimBoard();
  if (PortOpen("COM1:9600,N,8,1") != 1) {
    std::printf("the simulated board did not open\n");
    return 1;
  }
  PortSetTimeouts(300);
  PortSetRts(1);

  Quiet quiet;
  const FlashProfile profile = UploadProfile(quiet, quiet, {});
  const auto start = std::chrono::steady_clock::now();
  const bool answered = ProgramFlash(profile);
  const double wallMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  const double mandatedMs = MandatedWaitMs(profile, kPages);
  const double ratio = wallMs / mandatedMs;

  bool flashOk = true;
  for (int i = 0; i < kPages * kPageBytes; ++i) {
    flashOk = flashOk && board->Flash()[static_cast<std::size_t>(i)] ==
                             FlashImage[static_cast<std::size_t>(i)];
  }
  std::printf("upload of %d pages into the simulated board (real clock)\n", kPages);
  std::printf("  chip answered:     %s, flash %s, %zu violations\n", answered ? "yes" : "no",
              flashOk ? "as the image" : "DIFFERS", board->Violations().size());
  std::printf("  wall time:         %.1f ms\n", wallMs);
  std::printf("  mandated waits:    %.1f ms\n", mandatedMs);
  std::printf("  ratio:             %.4f (target at most %.2f: %s)\n", ratio, kTargetRatio,
              ratio <= kTargetRatio ? "met" : "missed");
  // On the real clock a scheduler gap that holds DTR off for more than a millisecond releases
  // RES in the middle of a frame, as it would on the real board; the first few show why.
  constexpr std::size_t kViolationsShown = 3;
  for (std::size_t i = 0; i < board->Violations().size() && i < kViolationsShown; ++i) {
    std::printf("  violation at %.3f ms: %s\n", board->Violations()[i].timeMs,
                board->Violations()[i].text.c_str());
  }
  PortClose();
  return answered && flashOk && board->Violations().empty() ? 0 : 1;
}
