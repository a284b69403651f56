// Every adapter model of the board program, with the upload profile, --fast and --clock-first:
// an upload of a 32-page program (fullflash) with quobin-flash, as a person runs it, into
// `quobin-board --adapter NAME --load-flash OLD.hex` whose chip holds another program (blink).
// Then the same board with RES held: `--res-gnd` (the bootloader's wire), and `--reset-hold 10`
// (a C1 of 1 uF), each with no option on the tool; and with RES at GND the blink program's
// upload (3 pages), and through the models whose CTS comes from status reports --verify and
// --read. One line per model, board and profile: "   ok" and whether the flash is exactly the
// new program, or "   Fehler" with the run's cause and whether the old program is still in the
// flash. On the real clock; the seed of the drawn call times is fixed, so a second run meets
// the same call times (where an adapter's status reports fall against them still varies from
// run to run).
//
// A run breaks a rule when it says "   ok" with a flash that is not the new program, when it
// says "   Fehler" and the old program is no longer there, or when its cause speaks of no
// board while the board is there; the benchmark counts those and exits non-zero if there are
// any. It also counts the runs that went otherwise than --check-port said.
//
//   adapter_bench [MODEL]...   the models named (default: every model)
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/board_program.h"
#include "chip/attiny13.h"
#include "hex/hex_image.h"
#include "link/adapter_model.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kSeed = "1";
// A run through the slowest model (a faked break of 239 ms per bit) ends in about 35 s.
constexpr auto kRunLimit = std::chrono::seconds(300);
constexpr auto kSocketLimit = std::chrono::seconds(5);
constexpr useconds_t kPollUs = 20'000;  // waiting for another process; not a timed path

struct Profile {
  const char* name;
  std::vector<std::string> options;
};

struct Outcome {
  bool ok = false;       // the run said "   ok"
  bool ended = false;    // quobin-flash ended within the limit
  std::string cause;     // the "cause: " line of a failed run
  bool isNew = false;    // the flash is exactly the new program
  bool oldKept = false;  // the flash is exactly the old program
  double seconds = 0;
};

std::string ReadText(const fs::path& path) {
  const std::vector<std::uint8_t> bytes = quobin::bench::ReadBinary(path);
  return {bytes.begin(), bytes.end()};
}

std::vector<std::uint8_t> Padded(std::vector<std::uint8_t> image) {
  image.resize(quobin::kFlashBytes, quobin::kErasedByte);
  return image;
}

// quobin-flash ARGS in the current folder, its output in flash.out; false when it did not end
// within the limit (it is then ended).
bool RunFlash(const std::vector<std::string>& args) {
  std::vector<std::string> words{QUOBIN_FLASH_EXE};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    std::freopen("flash.out", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    execv(QUOBIN_FLASH_EXE, argv.data());
    _exit(127);
  }
  const auto until = Clock::now() + kRunLimit;
  while (Clock::now() < until) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return true;
    usleep(kPollUs);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return false;
}

struct Program {
  const char* name;
  const char* hex;
  const char* bin;
};
constexpr Program kFullflash{"fullflash", QUOBIN_NEW_HEX, QUOBIN_NEW_BIN};
constexpr Program kBlink{"blink", QUOBIN_OLD_HEX, QUOBIN_OLD_BIN};

// quobin-flash with `options` (and `program`'s hex unless it reads) against the model's board,
// which starts with the other program and takes `boardOptions` as well.
Outcome Upload(const std::string& model, const std::vector<std::string>& boardOptions,
               const std::vector<std::string>& options, const Program& program,
               const Program& other) {
  using namespace quobin;
  std::vector<std::string> boardArgs{"--adapter",    model,     "--seed",       kSeed,
                                     "--load-flash", other.hex, "--dump-flash", "flash.bin"};
  boardArgs.insert(boardArgs.end(), boardOptions.begin(), boardOptions.end());
  bench::BoardProgram board("adapter_bench", boardArgs);
  Outcome o;
  struct stat st {};
  const auto until = Clock::now() + kSocketLimit;
  while (lstat("COM3", &st) != 0 && Clock::now() < until) usleep(kPollUs);
  std::vector<std::string> args{"--port", "COM3"};
  args.insert(args.end(), options.begin(), options.end());
  const bool reads = !options.empty() && options.back() == "read.hex";
  if (!reads) args.push_back(program.hex);
  const auto start = Clock::now();
  o.ended = RunFlash(args);
  o.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  board.Stop();
  const std::string out = ReadText("flash.out");
  o.ok = out.find("\n   ok\n") != std::string::npos;
  const std::size_t cause = out.find("cause: ");
  if (cause != std::string::npos) {
    o.cause = out.substr(cause + 7, out.find('\n', cause) - cause - 7);
  }
  const std::vector<std::uint8_t> flash = bench::ReadBinary("flash.bin");
  o.isNew = flash == Padded(bench::ReadBinary(program.bin));
  o.oldKept = flash == Padded(bench::ReadBinary(other.bin));
  // A read leaves the chip as it was: the file read must be that program.
  if (reads) {
    const bool loaded = LoadHexFile("read.hex");
    o.isNew = o.oldKept && loaded && std::equal(flash.begin(), flash.end(), FlashImage.begin());
    std::remove("read.hex");
  }
  return o;
}

// What quobin-flash --check-port says of the model: its verdict line, after "verdict: ".
std::string CheckPortVerdict(const std::string& model) {
  using namespace quobin;
  bench::BoardProgram board("adapter_bench", {"--adapter", model, "--seed", kSeed});
  struct stat st {};
  const auto until = Clock::now() + kSocketLimit;
  while (lstat("COM3", &st) != 0 && Clock::now() < until) usleep(kPollUs);
  const bool ended = RunFlash({"--port", "COM3", "--check-port"});
  board.Stop();
  const std::string out = ReadText("flash.out");
  const std::size_t at = out.find("verdict: ");
  if (!ended || at == std::string::npos) return "(none)";
  return out.substr(at + 9, out.find('\n', at) - at - 9);
}

// What the verdict promises: every profile lands as the port is ("can program the board",
// also with the slow-port profile the run takes by itself), only --clock-first does, or only a
// board whose RES is held; "cannot" promises nothing.
enum class Promise { AsItIs, ClockFirstOnly, ResHeldOnly, Nothing };
Promise PromiseOf(const std::string& verdict) {
  if (verdict.rfind("can program the board only with RES held", 0) == 0)
    return Promise::ResHeldOnly;
  if (verdict.rfind("can program the board", 0) == 0) return Promise::AsItIs;
  if (verdict.rfind("too slow for the upload profile but fine with --clock-first", 0) == 0)
    return Promise::ClockFirstOnly;
  return Promise::Nothing;
}
const char* PromiseText(Promise p) {
  switch (p) {
    case Promise::AsItIs:
      return "as it is";
    case Promise::ClockFirstOnly:
      return "with --clock-first";
    case Promise::ResHeldOnly:
      return "with RES held";
    case Promise::Nothing:
      break;
  }
  return "cannot";
}

// The cause speaks of a missing board, which this bench's board never is.
bool BlamesNoBoard(const std::string& cause) {
  return cause.find("no board") != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<const quobin::adapter::Model*> models;
  for (int i = 1; i < argc; ++i) {
    const quobin::adapter::Model* m = quobin::adapter::FindModel(argv[i]);
    if (m == nullptr) {
      std::fprintf(stderr, "adapter_bench: no such adapter \"%s\" (%s)\n", argv[i],
                   quobin::adapter::ModelNames().c_str());
      return 2;
    }
    models.push_back(m);
  }
  if (models.empty()) {
    for (const quobin::adapter::Model& m : quobin::adapter::Models()) models.push_back(&m);
  }
  struct Run {
    const char* board;
    std::vector<std::string> boardOptions;
    const char* profile;
    std::vector<std::string> options;
    const Program* program;
    bool held;         // the board holds RES (at GND or by a larger C1)
    bool reportsOnly;  // only through the models whose CTS comes from status reports
  };
  const std::vector<Run> runs = {
      {"as built", {}, "upload", {}, &kFullflash, false, false},
      {"as built", {}, "--fast", {"--fast"}, &kFullflash, false, false},
      {"as built", {}, "--clock-first", {"--clock-first"}, &kFullflash, false, false},
      {"--res-gnd", {"--res-gnd"}, "upload", {}, &kFullflash, true, false},
      {"--res-gnd", {"--res-gnd"}, "upload", {}, &kBlink, true, false},
      {"--reset-hold 10", {"--reset-hold", "10"}, "upload", {}, &kFullflash, true, false},
      {"--res-gnd", {"--res-gnd"}, "--verify", {"--verify"}, &kBlink, true, true},
      {"--res-gnd", {"--res-gnd"}, "--read", {"--read", "read.hex"}, &kFullflash, true, true},
  };
  std::printf("uploads into a board holding another program, seed %s, real clock\n\n", kSeed);
  // The verdict of quobin-flash --check-port against the same model, once per model: what it
  // promises must land, and what it does not promise must fail.
  std::printf(
      "| model | --check-port | board | profile | program | outcome | flash | cause | s |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|\n");
  int broken = 0, noBoard = 0, misjudged = 0;
  for (const quobin::adapter::Model* m : models) {
    const std::string model(m->name);
    const std::string verdict = CheckPortVerdict(model);
    const Promise promise = PromiseOf(verdict);
    const bool reports = m->cts == quobin::adapter::CtsReport::kStatusReport &&
                         m->breaks == quobin::adapter::BreakHandling::kDriven;
    for (const Run& run : runs) {
      if (run.reportsOnly && !reports) continue;
      const Program& other = run.program == &kBlink ? kFullflash : kBlink;
      const Outcome o = Upload(model, run.boardOptions, run.options, *run.program, other);
      const bool reading = std::string(run.profile) == "--read";
      const char* flash = o.isNew     ? (reading ? "read exactly" : "the new program")
                          : o.oldKept ? "the old program, intact"
                                      : "SPOILED: neither program";
      const std::string outcome = !o.ended ? "did not end" : o.ok ? "   ok" : "   Fehler";
      std::printf("| %s | %s | %s | %s | %s | `%s` | %s | %s | %.1f |\n", model.c_str(),
                  PromiseText(promise), run.board, run.profile, run.program->name, outcome.c_str(),
                  flash, o.cause.empty() ? "" : o.cause.c_str(), o.seconds);
      std::fflush(stdout);
      const bool promised =
          promise == Promise::AsItIs || (promise != Promise::Nothing && run.held) ||
          (promise == Promise::ClockFirstOnly && std::string(run.profile) == "--clock-first");
      if (promised != o.ok) ++misjudged;
      if ((o.ok && !o.isNew) || (!o.ok && !o.oldKept && !o.isNew) || !o.ended) ++broken;
      if (!o.ok && BlamesNoBoard(o.cause)) ++noBoard;
    }
  }
  std::printf("\nruns that left a wrong flash or did not end: %d\n", broken);
  std::printf("failed runs whose cause speaks of no board, for a board that is there: %d\n",
              noBoard);
  std::printf("runs that went otherwise than --check-port said: %d\n", misjudged);
  return broken == 0 && noBoard == 0 && misjudged == 0 ? 0 : 1;
}
