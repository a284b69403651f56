// A full 1 KB upload (32 pages) on the real clock with the fast profile (20 us phases, RDY/BSY
// polled) and with the upload profile, in the same run: into the simulated board in this
// process and into the board program behind its socket. Prints each wall time and the fast
// one's share of the upload profile's, against the targets of 0.2 (in-process) and 0.3
// (socket), and what 5 us phases give. Through the socket the share is taken of the upload
// profile's socket run when that run was good, else of its in-process run (shorter, so the
// share comes out larger), and the line says which. Then the EEPROM image of an avr-gcc program
// (.eep) is written and read back through the board program with the fast profile. A target counts
// as met only when the flash came out as the image (the EEPROM as the file) and the board saw no
// violation; the benchmark exits non-zero otherwise.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/board_program.h"
#include "hex/hex_image.h"
#include "hex/hex_records.h"
#include "isp/failure_words.h"
#include "isp/flash_result.h"
#include "isp/profiles.h"
#include "isp/sessions.h"
#include "isp/words.h"
#include "serial/clock.h"
#include "serial/port.h"
#include "sim/sim_board.h"

namespace {

using namespace quobin;

constexpr int kPages = kFlashPages;  // the whole 1 KB flash
constexpr double kInProcessTarget = 0.2;
constexpr double kSocketTarget = 0.3;
constexpr double kShortPhaseMs = 0.005;

struct Outcome {
  FlashResult result;
  double wallMs = 0;
  bool flashOk = false;
  int violations = 0;
  bool good() const { return result.ok() && flashOk && violations == 0; }
};

double WallMs(const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

bool FlashIsTheImage(const std::uint8_t* flash, std::size_t size) {
  return bench::FlashIsTheImage(flash, size, kPages * kPageBytes);
}

// The outcome of a run: "ok", or the cause as quobin-flash words it.
std::string Verdict(const FlashResult& r) {
  if (r.ok()) return "ok";
  return "failed: " + FlashFailureWords(r, ChipRun::Upload, nullptr, {}, TextLanguage::English);
}

std::string Verdict(const EepromResult& r) {
  if (r.ok()) return "ok";
  return "failed: " + EepromFailureWords(r, {}, TextLanguage::English);
}

void PrintCase(const char* name, const Outcome& o, double mandatedMs) {
  std::printf("  %-26s %s, flash %s, %d violations, %zu recoveries, %9.1f ms (mandated %.1f)\n",
              name, Verdict(o.result).c_str(), o.flashOk ? "as the image" : "DIFFERS", o.violations,
              o.result.recoveries.size(), o.wallMs, mandatedMs);
}

// The fast run's share of the upload profile's; met only when both uploads were good.
bool PrintRatio(const char* name, const Outcome& fast, const Outcome& upload, double target) {
  const double ratio = fast.wallMs / upload.wallMs;
  const bool good = fast.good() && upload.good();
  std::printf("  %-26s %.4f of the upload profile's time (target at most %.2f: %s)\n", name, ratio,
              target,
              !good             ? "not met: an upload was wrong"
              : ratio <= target ? "met"
                                : "not met");
  return good && ratio <= target;
}

// The three profiles of a case: the upload profile, the fast one, the fast one at 5 us.
struct Profiles {
  bench::Quiet quiet;
  FlashProfile upload = UploadProfile(quiet, quiet, {});
  FlashProfile fast = FastProfile(quiet, quiet, {});
  FlashProfile shortPhases = FastProfile(quiet, quiet, {}, kShortPhaseMs);
};

bool InProcessCase(Profiles& p, Outcome& upload) {
  std::printf("1 KB into the simulated board in this process (real clock)\n");
  Outcome outcomes[3];
  const FlashProfile* profiles[3] = {&p.upload, &p.fast, &p.shortPhases};
  const char* names[3] = {"upload profile", "fast, 20 us phases", "fast, 5 us phases"};
  for (int i = 0; i < 3; ++i) {
    auto board = sim::InstallSimBoard();
    if (PortOpenDefault(1) != 1) return false;
    outcomes[i].wallMs = WallMs([&] { outcomes[i].result = ProgramFlash(*profiles[i]); });
    PortClose();
    outcomes[i].flashOk = FlashIsTheImage(board->Flash().data(), board->Flash().size());
    outcomes[i].violations = static_cast<int>(board->Violations().size());
    PrintCase(names[i], outcomes[i], MandatedWaitMs(*profiles[i], kPages));
    for (std::size_t v = 0; v < board->Violations().size() && v < 3; ++v)
      std::printf("    violation at %.3f ms: %s\n", board->Violations()[v].timeMs,
                  board->Violations()[v].text.c_str());
  }
  SetDeviceResolver({});
  upload = outcomes[0];
  const bool met = PrintRatio("fast, 20 us phases:", outcomes[1], outcomes[0], kInProcessTarget);
  PrintRatio("fast, 5 us phases:", outcomes[2], outcomes[0], kInProcessTarget);
  return met && outcomes[2].good();
}

#ifdef QUOBIN_BOARD_EXE
namespace fs = std::filesystem;

using bench::CountViolations;
using bench::ReadBinary;

// Runs `work` against a fresh board program serving ./COM3 in a folder of its own, which keeps
// dumps of its flash and EEPROM; after the board has ended, `inspect` looks at the folder.
bool ThroughBoard(const std::function<void()>& work,
                  const std::function<void(const fs::path&)>& inspect) {
  bench::BoardProgram board("fast_bench",
                            {"--dump-flash", "flash.bin", "--dump-eeprom", "eeprom.bin"});
  if (!board.OpenPort()) return false;
  work();
  PortClose();
  board.Stop();
  inspect(board.dir());
  return true;
}

bool SocketCase(Profiles& p, const Outcome& inProcessUpload) {
  std::printf("1 KB through the board program's socket (real clock)\n");
  Outcome outcomes[3];
  const FlashProfile* profiles[3] = {&p.upload, &p.fast, &p.shortPhases};
  const char* names[3] = {"upload profile", "fast, 20 us phases", "fast, 5 us phases"};
  for (int i = 0; i < 3; ++i) {
    Outcome& o = outcomes[i];
    if (!ThroughBoard([&] { o.wallMs = WallMs([&] { o.result = ProgramFlash(*profiles[i]); }); },
                      [&](const fs::path& dir) {
                        const auto flash = ReadBinary(dir / "flash.bin");
                        o.flashOk = FlashIsTheImage(flash.data(), flash.size());
                        o.violations = CountViolations(dir / "board.log");
                      }))
      return false;
    PrintCase(names[i], o, MandatedWaitMs(*profiles[i], kPages));
  }
  const bool socketUploadGood = outcomes[0].good();
  const Outcome& reference = socketUploadGood ? outcomes[0] : inProcessUpload;
  std::printf("  (shares of the upload profile's %s)\n",
              socketUploadGood ? "socket run" : "in-process run: its socket run was wrong");
  const bool met = PrintRatio("fast, 20 us phases:", outcomes[1], reference, kSocketTarget);
  PrintRatio("fast, 5 us phases:", outcomes[2], reference, kSocketTarget);
  return met && outcomes[2].good();
}

bool EepromCase(Profiles& p) {
  std::printf("EEPROM image %s through the board program (fast profile, real clock)\n",
              QUOBIN_EEP_FILE);
  HexData data;
  std::string error;
  if (!ReadHexData(QUOBIN_EEP_FILE, data, error)) {
    std::printf("  cannot read the .eep file: %s\n", error.c_str());
    return false;
  }
  EepromImage image;
  std::vector<std::uint8_t> expected(kEepromBytes, 0xFF);
  for (const auto& [address, value] : data.bytes) {
    if (address >= static_cast<std::uint32_t>(kEepromBytes)) return false;
    image.bytes[address] = value;
    image.given.set(address);
    expected[address] = value;
  }
  EepromResult written, read;
  std::array<std::uint8_t, kEepromBytes> back{};
  double writeMs = 0, readMs = 0;
  std::vector<std::uint8_t> dump;
  int violations = 0;
  if (!ThroughBoard(
          [&] {
            writeMs = WallMs([&] { written = ProgramEeprom(p.fast, image); });
            readMs = WallMs([&] { read = ReadEeprom(p.fast, back); });
          },
          [&](const fs::path& dir) {
            dump = ReadBinary(dir / "eeprom.bin");
            violations = CountViolations(dir / "board.log");
          }))
    return false;
  const bool readOk = std::vector<std::uint8_t>(back.begin(), back.end()) == expected;
  const bool dumpOk = dump == expected;
  std::printf("  write %zu bytes:             %s, %zu recoveries, %.1f ms\n", image.given.count(),
              Verdict(written).c_str(), written.recoveries.size(), writeMs);
  std::printf(
      "  read back 64 bytes:         %s, %zu recoveries, %.1f ms, %s the .eep file's bytes\n",
      Verdict(read).c_str(), read.recoveries.size(), readMs,
      readOk ? "equal to" : "DIFFERENT from");
  std::printf("  board's --dump-eeprom:      %s; %d violations\n",
              dumpOk ? "equal to the file's bytes" : "DIFFERS", violations);
  return written.ok() && read.ok() && readOk && dumpOk && violations == 0;
}
#endif

}  // namespace

int main() {
  UseRealClock();
  // An image that fills the chip: a pattern with set and cleared bits in every byte.
  FlashImage.fill(0xFF);
  for (int i = 0; i < kPages * kPageBytes; ++i)
    FlashImage[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 37 + 11);
  ImageTop = kPages * kPageBytes - 1;

  Profiles profiles;
  Outcome inProcessUpload;
  bool ok = InProcessCase(profiles, inProcessUpload);
#ifdef QUOBIN_BOARD_EXE
  ok = SocketCase(profiles, inProcessUpload) && ok;
  ok = EepromCase(profiles) && ok;
#endif
  return ok ? 0 : 1;
}
