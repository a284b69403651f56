#include "serial/posix/ftdi_stop_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <mutex>
#include <thread>

namespace quobin::platform {

namespace {

// A run holds one bus; a few slots leave room for a program that holds more.
constexpr int kMostOpenBuses = 8;

// The list, and the lock that keeps a bus from being destroyed while the watcher closes it
// (recursive: a bus's Close takes itself off the list from the watcher's thread).
std::recursive_mutex listLock;
std::array<FtdiBus*, kMostOpenBuses> openBuses{};
int stopPipe[2] = {-1, -1};
std::once_flag watcherStarted;

// Only an async-signal-safe write: no allocation, no lock, no USB call in the handler.
extern "C" void OnStopSignal(int signal) {
  const unsigned char number = static_cast<unsigned char>(signal);
  const int saved = errno;
  [[maybe_unused]] const ssize_t n = write(stopPipe[1], &number, 1);
  errno = saved;
}

void WatchForStop() {
  unsigned char number = 0;
  while (read(stopPipe[0], &number, 1) != 1) {
    if (errno != EINTR) return;
  }
  {
    const std::lock_guard lock(listLock);
    for (FtdiBus*& bus : openBuses) {
      if (FtdiBus* open = bus) {
        bus = nullptr;
        open->Close();
      }
    }
  }
  // End as the signal would have ended the process without the handler.
  ::signal(number, SIG_DFL);
  ::raise(number);
}

void StartWatcher() {
  if (pipe2(stopPipe, O_CLOEXEC) != 0) return;
  bool taken = false;
  for (const int signal : {SIGINT, SIGTERM}) {
    struct sigaction old {};
    if (sigaction(signal, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    if (sigaction(signal, &sa, nullptr) == 0) taken = true;
  }
  if (taken) std::thread(WatchForStop).detach();
}

}  // namespace

void CloseOnStopSignals(FtdiBus* bus) {
  std::call_once(watcherStarted, StartWatcher);
  const std::lock_guard lock(listLock);
  for (FtdiBus*& slot : openBuses) {
    if (slot == nullptr) {
      slot = bus;
      return;
    }
  }
}

void ForgetOnStopSignals(FtdiBus* bus) {
  const std::lock_guard lock(listLock);
  for (FtdiBus*& slot : openBuses) {
    if (slot == bus) slot = nullptr;
  }
}

}  // namespace quobin::platform
