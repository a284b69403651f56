// What the benchmarks that upload through the board program share: quobin-board started as a
// process in a folder of its own (so that ./COM3 there is its socket), the count of the
// violations its headless lines report, and the comparison of its flash dump with the image.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "hex/hex_image.h"
#include "isp/board_sequences.h"
#include "isp/profiles.h"
#include "link/simulated_lines.h"
#include "serial/clock.h"
#include "serial/port.h"
#include "serial/serial_device.h"

namespace quobin::bench {

namespace fs = std::filesystem;

// A run's sinks that show nothing: the benchmarks print their own lines.
struct Quiet : StatusSink, ProgressSink {
  void ShowStatus(const std::string&) override {}
  void SetMaximum(int) override {}
  void SetPosition(int) override {}
};

// The lines of a board's headless log that report a violation.
inline int CountViolations(const fs::path& log) {
  std::ifstream in(log);
  int n = 0;
  for (std::string line; std::getline(in, line);)
    n += line.find("  violation: ") != std::string::npos;
  return n;
}

inline std::vector<std::uint8_t> ReadBinary(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// True when the first `bytes` of the chip's `flash` (`size` bytes) are those of FlashImage.
inline bool FlashIsTheImage(const std::uint8_t* flash, std::size_t size, int bytes) {
  if (size < static_cast<std::size_t>(bytes)) return false;
  for (int i = 0; i < bytes; ++i) {
    const auto at = static_cast<std::size_t>(i);
    if (flash[at] != FlashImage[at]) return false;
  }
  return true;
}

// The port as the tool drives it, with every DTR-off stretch over `limitMs` counted on the
// tool's clock: the 1 bits, pulse halves and pauses the tool meant to be short, which on the
// board let RES go once they pass 1 ms. A stretch of at least `deliberateMs` with no other line
// call in it is the tool's own reset gap and not counted. Install puts it in front of every
// device the port opens from then on.
class DtrOffWatch final : public SerialDevice, public SimulatedLines {
 public:
  struct Count {
    int stretches = 0;
    double longestMs = 0;
  };
  static constexpr double kLimitMs = 1.0;
  static constexpr double kDeliberateMs = kResetPulseGapMs;

  static void Install(std::shared_ptr<Count> count) {
    SetDeviceResolver([count](const std::string& name) -> std::unique_ptr<SerialDevice> {
      std::unique_ptr<SerialDevice> inner = ResolvePlatformDevice(name);
      if (!inner) return nullptr;
      return std::make_unique<DtrOffWatch>(std::move(inner), count);
    });
  }

  DtrOffWatch(std::unique_ptr<SerialDevice> inner, std::shared_ptr<Count> count)
      : inner_(std::move(inner)), count_(std::move(count)) {}

  bool Configure(std::string_view c) override { return inner_->Configure(c); }
  LineSettings CurrentSettings() const override { return inner_->CurrentSettings(); }
  bool ApplySettings(const LineSettings& s) override { return inner_->ApplySettings(s); }
  void SetTimeouts(std::uint32_t c) override { inner_->SetTimeouts(c); }
  void SendByte(std::uint8_t v) override { inner_->SendByte(v); }
  int ReadByte() override { return inner_->ReadByte(); }
  void Purge() override { inner_->Purge(); }
  std::uint32_t InputCount() override { return inner_->InputCount(); }
  void SetDtr(bool on) override {
    const double now = ClockMs();
    if (on && offSinceMs_ >= 0) {
      const double ms = now - offSinceMs_;
      if (ms > kLimitMs && (callsWhileOff_ > 0 || ms < kDeliberateMs)) {
        ++count_->stretches;
        count_->longestMs = std::max(count_->longestMs, ms);
      }
    }
    offSinceMs_ = on ? -1 : (offSinceMs_ >= 0 ? offSinceMs_ : now);
    callsWhileOff_ = 0;
    inner_->SetDtr(on);
  }
  void SetRts(bool on) override {
    ++callsWhileOff_;
    inner_->SetRts(on);
  }
  void SetBreak(bool on) override {
    ++callsWhileOff_;
    inner_->SetBreak(on);
  }
  bool ReadCts() override {
    ++callsWhileOff_;
    return inner_->ReadCts();
  }
  void MarkFrame(bool f) override { inner_->MarkFrame(f); }
  bool Vanished() const override { return inner_->Vanished(); }
  std::string LineCallError() const override { return inner_->LineCallError(); }
  double CtsHoldsUntilMs() override { return CtsHoldsUntilMsOf(*inner_); }
  void ExcuseOwnDelay(double ms) override { ExcuseOwnDelayOf(*inner_, ms); }

 private:
  std::unique_ptr<SerialDevice> inner_;
  std::shared_ptr<Count> count_;
  double offSinceMs_ = -1;  // DTR off since this time on the clock; -1 while it is on
  int callsWhileOff_ = 0;
};

#ifdef QUOBIN_BOARD_EXE
// quobin-board --headless ARGS... in a fresh temporary folder, which is the working folder
// while the object lives; its lines go to board.log there. The folder goes with the object.
class BoardProgram {
 public:
  BoardProgram(const std::string& name, const std::vector<std::string>& args)
      : dir_(fs::temp_directory_path() / (name + "_" + std::to_string(getpid()))),
        home_(fs::current_path()) {
    fs::create_directories(dir_);
    fs::current_path(dir_);
    SetDeviceResolver(nullptr);  // the platform's own resolution: ./COM3 is the board's socket
    std::vector<std::string> words{QUOBIN_BOARD_EXE, "--headless"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::fflush(stdout);
    pid_ = fork();
    if (pid_ == 0) {
      std::freopen("/dev/null", "w", stderr);
      std::freopen("board.log", "w", stdout);
      execv(QUOBIN_BOARD_EXE, argv.data());
      _exit(127);
    }
  }
  ~BoardProgram() {
    Stop();
    fs::current_path(home_);
    fs::remove_all(dir_);
  }
  BoardProgram(const BoardProgram&) = delete;
  BoardProgram& operator=(const BoardProgram&) = delete;

  // Opens ./COM3 with the default sequence, giving the board up to 5 s to start serving it;
  // false (and a line saying so) when it never did.
  bool OpenPort() {
    for (int i = 0; i < kStartPolls; ++i) {
      if (PortOpenDefault(3) == 1) return true;
      usleep(kStartPollUs);  // the board is still starting; not a timed path
    }
    std::printf("the board program did not serve ./COM3\n");
    return false;
  }

  // Ends the board and waits for it: its dumps are complete after this.
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  const fs::path& dir() const { return dir_; }

 private:
  static constexpr int kStartPolls = 100;
  static constexpr useconds_t kStartPollUs = 50'000;

  fs::path dir_, home_;
  pid_t pid_ = -1;
};
#endif

}  // namespace quobin::bench
