// The board program's serving thread while a tool holds its port (see board/serving.h): raised
// above the tool's run, and spinning on its socket at the run's own priority where that is safe.
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "board/serving.h"
#include "serial/posix/realtime_threads.h"

namespace quobin::platform {

namespace {
Raise serving;  // RaiseForServing / DropServing
// The serving thread while it spins: at the run's priority, and the processors it had then.
bool servingSpins = false;
cpu_set_t servingMask;
// Processors a serving thread needs before it spins. On two, the run's thread and a spinning
// board leave nothing to the ordinary tasks there, and the kernel stops one of them for those:
// with both programs held to two processors of a busy 15-processor Linux 7.3 machine (taskset
// -c 0,1), 5 uploads met 14 DTR-off stretches of 1 to 6 ms, 10 more of 10 to 200 ms and 6
// recoveries with a spinning board; 20 stretches of at most 4.6 ms and 3 recoveries with one
// that slept on its socket. A move off one of two would also tie the thread to the other.
constexpr int kLeastProcessorsToSpin = 3;

void EndServingSpin() {
  if (!servingSpins) return;
  if (CPU_COUNT(&servingMask) > 0) sched_setaffinity(0, sizeof servingMask, &servingMask);
  servingSpins = false;
}
}  // namespace

// Only the thread that serves the socket: a board program's window thread keeps its place.
void RaiseForServing() {
  RaiseThreads(serving, kServingPriority, {static_cast<pid_t>(syscall(SYS_gettid))});
}

void DropServing() {
  EndServingSpin();
  RestoreThreads(serving);
}

bool MaySpinForServing(int toolPid) {
  if (!serving.raised || !serving.realtime || toolPid <= 0) return false;
  const int policy = sched_getscheduler(toolPid);
  if (policy < 0) return false;
  const int base = policy & ~SCHED_RESET_ON_FORK;
  if (base != SCHED_FIFO && base != SCHED_RR) return false;
  cpu_set_t mask;
  CPU_ZERO(&mask);
  return sched_getaffinity(0, sizeof mask, &mask) == 0 &&
         CPU_COUNT(&mask) >= kLeastProcessorsToSpin;
}

bool SpinForServing(bool spinning) {
  if (!serving.raised || !serving.realtime) return false;
  if (spinning == servingSpins) return servingSpins;
  const pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
  if (spinning) {
    CPU_ZERO(&servingMask);
    if (sched_getaffinity(0, sizeof servingMask, &servingMask) != 0) CPU_ZERO(&servingMask);
    servingSpins = SetFifo(tid, kRunPriority);
  } else {
    EndServingSpin();
    SetFifo(tid, kServingPriority);
  }
  return servingSpins;
}

void YieldServing() {
  if (servingSpins) sched_yield();
}

void MoveServingOn() {
  if (!servingSpins || CPU_COUNT(&servingMask) < kLeastProcessorsToSpin) return;
  cpu_set_t others = servingMask;
  const int here = sched_getcpu();
  if (here >= 0 && here < CPU_SETSIZE) CPU_CLR(here, &others);
  sched_setaffinity(0, sizeof others, &others);
}

}  // namespace quobin::platform
