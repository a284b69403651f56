// An FTDI bus still open when the process is told to stop is closed (which gives the cable back
// to the kernel's serial driver) before the process ends as the signal ends it. Each case runs
// in a child process of its own, which the signal then ends.
#include "serial/posix/ftdi_stop_signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>

namespace quobin::platform {
namespace {

// A bus that says on stderr that it was closed, with a write() the child can make anywhere.
class NotingBus final : public FtdiBus {
 public:
  explicit NotingBus(const char* name) : note_(std::string(name) + " closed\n") {}
  int SetBitMode(std::uint8_t, FtdiBitMode) override { return 0; }
  int SetBaudRate(int) override { return 0; }
  int SetLatencyTimer(std::uint8_t) override { return 0; }
  int Purge() override { return 0; }
  int Write(std::span<const std::uint8_t> bytes) override { return static_cast<int>(bytes.size()); }
  int Read(std::span<std::uint8_t>) override { return 0; }
  int ReadPins(std::uint8_t&) override { return 0; }
  void Close() override { [[maybe_unused]] auto n = write(2, note_.data(), note_.size()); }
  std::string ErrorText() const override { return {}; }
  FtdiChip Chip() const override { return FtdiChip::FT232R; }
  int ReadBufferBytes() const override { return 128; }

 private:
  std::string note_;
};

[[noreturn]] void RegisterAndStop(int signal) {
  NotingBus kept("kept"), forgotten("forgotten"), second("second");
  CloseOnStopSignals(&kept);
  CloseOnStopSignals(&forgotten);
  CloseOnStopSignals(&second);
  ForgetOnStopSignals(&forgotten);
  raise(signal);
  for (;;) pause();  // the watcher ends the process
}

TEST(FtdiStopSignals, SigintAndSigtermCloseTheOpenBusesThenEndTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    EXPECT_EXIT(RegisterAndStop(signal), ::testing::KilledBySignal(signal),
                "kept closed\nsecond closed\n");
  }
}

}  // namespace
}  // namespace quobin::platform
