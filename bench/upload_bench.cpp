// A full 1 KB upload (32 pages, upload profile) on the real clock, into the simulated board
// in this process and into the board program behind its socket: the wall time over the sum
// of the waits the sequence mandates (every phase of every bit, the signature reads and the
// check after each page included, every DTR pulse, the restart and the reset gap), and that
// ratio against the target of 1.02 for both. The rest is the cost of the line operations and
// the board behind them. A target counts as met only when the flash
// came out as the image and the board saw no violation; the benchmark exits non-zero
// otherwise.
// The run raises its priority as the tool does (on Linux the highest nice value allowed
// wherever real-time scheduling would be throttled).
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/board_program.h"
#include "hex/hex_image.h"
#include "isp/flash_result.h"
#include "isp/profiles.h"
#include "isp/sessions.h"
#include "serial/clock.h"
#include "serial/port.h"
#include "sim/sim_board.h"

namespace {

constexpr int kPages = quobin::kFlashPages;  // the whole 1 KB flash
constexpr double kTargetRatio = 1.02;
constexpr double kSocketTargetRatio = 1.02;

// Prints one case; true when the run was good (the exit status says so). A run that left a
// wrong flash or a violation meets nothing, however fast it was.
bool Report(const quobin::FlashResult& result, bool flashOk, int violations, double wallMs,
            double mandatedMs, double target) {
  const double ratio = wallMs / mandatedMs;
  const bool good = result.ok() && flashOk && violations == 0;
  const bool met = good && ratio <= target;
  std::printf("  run:               %s, flash %s, %d violations, %zu recoveries\n",
              result.ok() ? "ok" : "failed", flashOk ? "as the image" : "DIFFERS", violations,
              result.recoveries.size());
  std::printf("  wall time:         %.1f ms\n", wallMs);
  std::printf("  mandated waits:    %.1f ms\n", mandatedMs);
  std::printf("  ratio:             %.4f (target at most %.2f: %s)\n", ratio, target,
              met    ? "met"
              : good ? "not met"
                     : "not met: the upload was wrong");
  return good;
}

}  // namespace

#ifdef QUOBIN_BOARD_EXE
// The same upload through ./COM3, served by quobin-board in a folder of its own; the board
// keeps a dump of its flash, which is compared with the image after the run.
bool SocketCase(const quobin::FlashProfile& profile, double mandatedMs) {
  using namespace quobin;
  bench::BoardProgram board("upload_bench", {"--dump-flash", "flash.bin"});
  auto stretches = std::make_shared<bench::DtrOffWatch::Count>();
  bench::DtrOffWatch::Install(stretches);
  if (!board.OpenPort()) return false;
  const auto start = std::chrono::steady_clock::now();
  const FlashResult result = ProgramFlash(profile);
  const double wallMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  PortClose();
  board.Stop();
  const std::vector<std::uint8_t> flash = bench::ReadBinary("flash.bin");
  const bool flashOk = bench::FlashIsTheImage(flash.data(), flash.size(), kPages * kPageBytes);
  const int violations = bench::CountViolations("board.log");
  std::printf("upload of %d pages through the board program's socket (real clock)\n", kPages);
  std::printf("  DTR off over 1 ms: %d times in the tool's timing (longest %.2f ms)\n",
              stretches->stretches, stretches->longestMs);
  return Report(result, flashOk, violations, wallMs, mandatedMs, kSocketTargetRatio);
}
#endif

int main() {
  using namespace quobin;
  UseRealClock();

  // An image that fills the chip: a pattern with set and cleared bits in every byte.
  FlashImage.fill(0xFF);
  for (int i = 0; i < kPages * kPageBytes; ++i)
    FlashImage[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 37 + 11);
  ImageTop = kPages * kPageBytes - 1;

  auto board = sim::InstallSimBoard();
  if (PortOpenDefault(1) != 1) {
    std::printf("the simulated board did not open\n");
    return 1;
  }

  bench::Quiet quiet;
  const FlashProfile profile = UploadProfile(quiet, quiet, {});
  const auto start = std::chrono::steady_clock::now();
  const FlashResult result = ProgramFlash(profile);
  const double wallMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  const double mandatedMs = MandatedWaitMs(profile, kPages);

  bool flashOk = true;
  for (int i = 0; i < kPages * kPageBytes; ++i) {
    flashOk = flashOk && board->Flash()[static_cast<std::size_t>(i)] ==
                             FlashImage[static_cast<std::size_t>(i)];
  }
  std::printf("upload of %d pages into the simulated board (real clock)\n", kPages);
  bool ok = Report(result, flashOk, static_cast<int>(board->Violations().size()), wallMs,
                   mandatedMs, kTargetRatio);
  // On the real clock a scheduler gap that holds DTR off for more than a millisecond releases
  // RES in the middle of a frame, as it would on the real board; the first few show why.
  constexpr std::size_t kViolationsShown = 3;
  for (std::size_t i = 0; i < board->Violations().size() && i < kViolationsShown; ++i) {
    std::printf("  violation at %.3f ms: %s\n", board->Violations()[i].timeMs,
                board->Violations()[i].text.c_str());
  }
  PortClose();
#ifdef QUOBIN_BOARD_EXE
  ok = SocketCase(profile, mandatedMs) && ok;
#endif
  return ok ? 0 : 1;
}
