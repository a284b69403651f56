// Every adapter model of the board program, with the upload profile and with --fast: an
// upload of a 32-page program (fullflash) with quobin-flash, as a person runs it, into
// `quobin-board --adapter NAME --load-flash OLD.hex` whose chip holds another program (blink).
// One line per model and profile: "   ok" and whether the flash is exactly the new program, or
// "   Fehler" with the run's cause and whether the old program is still in the flash. On the
// real clock; the seed of the drawn call times is fixed, so a second run meets the same call
// times (where an adapter's status reports fall against them still varies from run to run).
//
// A run breaks a rule when it says "   ok" with a flash that is not the new program, when it
// says "   Fehler" and the old program is no longer there, or when its cause speaks of no
// board while the board is there; the benchmark counts those and exits non-zero if there are
// any.
//
//   adapter_bench [MODEL]...   the models named (default: every model)
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/board_program.h"
#include "chip/attiny13.h"
#include "serial/adapter_model.h"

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

Outcome Upload(const std::string& model, const Profile& profile,
               const std::vector<std::uint8_t>& oldFlash,
               const std::vector<std::uint8_t>& newFlash) {
  using namespace quobin;
  bench::BoardProgram board("adapter_bench", {"--adapter", model, "--seed", kSeed, "--load-flash",
                                              QUOBIN_OLD_HEX, "--dump-flash", "flash.bin"});
  Outcome o;
  struct stat st {};
  const auto until = Clock::now() + kSocketLimit;
  while (lstat("COM3", &st) != 0 && Clock::now() < until) usleep(kPollUs);
  std::vector<std::string> args{"--port", "COM3"};
  args.insert(args.end(), profile.options.begin(), profile.options.end());
  args.push_back(QUOBIN_NEW_HEX);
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
  o.isNew = flash == newFlash;
  o.oldKept = flash == oldFlash;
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

// The profile the verdict promises to work, or none; every profile before it is promised to
// fail ("too slow for the upload profile but fine with --fast").
const char* PromisedProfile(const std::string& verdict) {
  if (verdict.rfind("can program the board", 0) == 0) return "upload";
  if (verdict.rfind("too slow for the upload profile but fine with --fast", 0) == 0)
    return "--fast";
  if (verdict.rfind("too slow for the upload profile but fine with --clock-first", 0) == 0)
    return "--clock-first";
  return nullptr;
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
  const std::vector<std::uint8_t> oldFlash = Padded(quobin::bench::ReadBinary(QUOBIN_OLD_BIN));
  const std::vector<std::uint8_t> newFlash = Padded(quobin::bench::ReadBinary(QUOBIN_NEW_BIN));
  const std::vector<Profile> profiles = {
      {"upload", {}}, {"--fast", {"--fast"}}, {"--clock-first", {"--clock-first"}}};
  std::printf("upload of %zu pages (fullflash) into a board holding blink, seed %s, real clock\n\n",
              (quobin::bench::ReadBinary(QUOBIN_NEW_BIN).size() + 31) / 32, kSeed);
  // The verdict of quobin-flash --check-port against the same model, once per model: the
  // profile it promises must land, the upload profile must fail where it promises another,
  // and every profile must fail where it promises none.
  std::printf("| model | --check-port | profile | outcome | flash | cause | s |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  int broken = 0, noBoard = 0, misjudged = 0;
  for (const quobin::adapter::Model* m : models) {
    const std::string model(m->name);
    const std::string verdict = CheckPortVerdict(model);
    const char* promised = PromisedProfile(verdict);
    const std::string shortVerdict =
        promised ? (std::string("fine with ") + promised)
                 : verdict.rfind("cannot", 0) == 0 ? std::string("cannot") : verdict;
    for (const Profile& p : profiles) {
      const Outcome o = Upload(model, p, oldFlash, newFlash);
      const char* flash = o.isNew     ? "the new program"
                          : o.oldKept ? "the old program, intact"
                                      : "SPOILED: neither program";
      const std::string outcome = !o.ended ? "did not end" : o.ok ? "   ok" : "   Fehler";
      std::printf("| %s | %s | %s | `%s` | %s | %s | %.1f |\n", model.c_str(),
                  shortVerdict.c_str(), p.name, outcome.c_str(), flash,
                  o.cause.empty() ? "" : o.cause.c_str(), o.seconds);
      std::fflush(stdout);
      const bool isPromised = promised && std::string(promised) == p.name;
      const bool mustFail = !promised || (std::string(p.name) == "upload" && !isPromised);
      if ((isPromised && !o.ok) || (mustFail && o.ok)) ++misjudged;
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
