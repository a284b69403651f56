// POSIX backend: the monotonic counter behind the clock, and real-time scheduling where the
// process may have it, kept clear of the kernel's forced stops.
#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "serial/clock.h"
#include "serial/platform.h"
#include "serial/posix/posix_internal.h"
#include "serial/posix/realtime_threads.h"

namespace quobin::platform {

std::int64_t CounterFrequency() {
  return kNsPerSecond;
}
std::int64_t CounterRead() {
  return MonotonicNs();
}

namespace {

// --- Priority: real-time where the process may, and what the kernel then takes --------------

Raise run;  // PriorityRealtime / PriorityNormal

constexpr int kHighestNice = -20;

// The run thread's processors at the raise, and where it has been moved since.
pid_t runTid = 0;
cpu_set_t runMask;
bool runMoved = false;
double runStopShare = 0;

std::vector<pid_t> ProcessThreads() {
  std::vector<pid_t> tids;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] >= '0' && e->d_name[0] <= '9') tids.push_back(std::atoi(e->d_name));
    }
    closedir(d);
  }
  if (tids.empty()) tids.push_back(0);
  return tids;
}

long ReadLong(const char* path, long fallback) {
  std::FILE* f = std::fopen(path, "r");
  if (!f) return fallback;
  long v = fallback;
  if (std::fscanf(f, "%ld", &v) != 1) v = fallback;
  std::fclose(f);
  return v;
}

}  // namespace

// SCHED_FIFO at `priority` for one thread; without privilege the kernel allows up to the
// RLIMIT_RTPRIO soft limit, so a lower limit is taken as it is. Children start ordinary.
bool SetFifo(pid_t tid, int priority) {
  sched_param p{};
  p.sched_priority = priority;
  if (sched_setscheduler(tid, SCHED_FIFO | SCHED_RESET_ON_FORK, &p) == 0) return true;
  rlimit limit{};
  if (errno != EPERM || getrlimit(RLIMIT_RTPRIO, &limit) != 0) return false;
  if (limit.rlim_cur == 0 || limit.rlim_cur >= static_cast<rlim_t>(priority)) return false;
  p.sched_priority = static_cast<int>(limit.rlim_cur);
  return sched_setscheduler(tid, SCHED_FIFO | SCHED_RESET_ON_FORK, &p) == 0;
}

// Real-time scheduling for every thread, where the process may have it (root, CAP_SYS_NICE,
// RLIMIT_RTPRIO above 0); else the lowest nice value it is allowed (privilege or RLIMIT_NICE;
// the kernel says which, so try from the top).
void RaiseThreads(Raise& r, int priority, const std::vector<pid_t>& tids) {
  if (r.raised) return;
  r.threads.clear();
  for (pid_t tid : tids) {
    SavedThread s{tid, sched_getscheduler(tid), {}, 0};
    sched_getparam(tid, &s.param);
    errno = 0;
    s.nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    r.threads.push_back(s);
  }
  // The calling thread first, for the same reason as it is put back last.
  const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
  std::vector<pid_t> order(tids);
  std::stable_partition(order.begin(), order.end(),
                        [self](pid_t tid) { return tid == self || tid == 0; });
  r.realtime = true;
  for (pid_t tid : order) r.realtime = SetFifo(tid, priority) && r.realtime;
  if (!r.realtime) {
    for (const SavedThread& s : r.threads) {
      sched_setscheduler(s.tid, s.policy, &s.param);
      for (int nice = kHighestNice; nice < s.nice; ++nice) {
        if (setpriority(PRIO_PROCESS, static_cast<id_t>(s.tid), nice) == 0) break;
      }
    }
  }
  r.raised = true;
}

void RestoreThreads(Raise& r) {
  if (!r.raised) return;
  // The calling thread last: put back first, it would wait behind the process's other threads,
  // still real-time, until the kernel's share for starved ordinary tasks let it run on (with
  // a thread spinning on every processor, 0.46 s before the run returned).
  const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
  const auto restore = [](const SavedThread& s) {
    sched_setscheduler(s.tid, s.policy, &s.param);
    setpriority(PRIO_PROCESS, static_cast<id_t>(s.tid), s.nice);
  };
  for (const SavedThread& s : r.threads) {
    if (s.tid != self && s.tid != 0) restore(s);
  }
  for (const SavedThread& s : r.threads) {
    if (s.tid == self || s.tid == 0) restore(s);
  }
  r.threads.clear();
  r.raised = false;
  r.realtime = false;
}

double LinuxStopShare(const char* release, long rtRuntimeUs, long rtPeriodUs) {
  // Classic throttling: real-time tasks of a processor get rtRuntimeUs of every rtPeriodUs
  // (-1: no limit). Kernels from 6.12 on keep it where real-time group scheduling is built
  // in (this 6.18 kernel logged "sched: RT throttling activated" under a spinning FIFO task).
  double share = 0;
  if (rtRuntimeUs >= 0 && rtPeriodUs > 0 && rtRuntimeUs < rtPeriodUs) {
    share = 1.0 - static_cast<double>(rtRuntimeUs) / static_cast<double>(rtPeriodUs);
  }
  // The fair server (6.12 on): a starved ordinary task of the processor runs 50 ms of every
  // second over real-time ones, whatever sched_rt_runtime_us says. Its settings live in
  // debugfs, which ordinary users cannot read, so take the kernel's default. A release that
  // does not parse is taken to have it.
  constexpr double kFairServerShare = 0.05;
  int major = 0, minor = 0;
  const bool parsed = release && std::sscanf(release, "%d.%d", &major, &minor) == 2;
  if (!parsed || major > 6 || (major == 6 && minor >= 12))
    share = std::max(share, kFairServerShare);
  return share;
}

void PriorityRealtime() {
  if (run.raised) return;
  RaiseThreads(run, kRunPriority, ProcessThreads());
  runTid = static_cast<pid_t>(syscall(SYS_gettid));
  CPU_ZERO(&runMask);
  if (sched_getaffinity(0, sizeof runMask, &runMask) != 0) CPU_ZERO(&runMask);
  runMoved = false;
  utsname u{};
  runStopShare = LinuxStopShare(uname(&u) == 0 ? u.release : nullptr,
                                ReadLong("/proc/sys/kernel/sched_rt_runtime_us", -1),
                                ReadLong("/proc/sys/kernel/sched_rt_period_us", 1000000));
}

void PriorityNormal() {
  if (!run.raised) return;
  if (runMoved && CPU_COUNT(&runMask) > 0) sched_setaffinity(runTid, sizeof runMask, &runMask);
  runMoved = false;
  RestoreThreads(run);
}

RealtimeLimits RealtimeLimitsNow() {
  RealtimeLimits limits;
  limits.realtime = run.raised && run.realtime;
  limits.stopShare = limits.realtime ? runStopShare : 0;
  limits.processors = std::max(1, CPU_COUNT(&runMask));
  return limits;
}

void MoveToQuietProcessor() {
  if (!run.raised || CPU_COUNT(&runMask) < 2) return;
  // Off this processor, free to take any other it had at the raise: the kernel then places
  // the thread, and where it lands on a processor another real-time task of its priority
  // holds, pushes it on to one that runs none (it knows which; idle time read from /proc/stat
  // does not tell a spinning real-time run from a compiler). A thread tied to one processor
  // cannot be pushed: moved onto a processor where another station worker spins, it waited
  // there until that one moved on, 250 ms at a time (6 boards, perf sched: 18.7 s of
  // run-queue waits in all against 0.58 s free to be pushed).
  const int here = sched_getcpu();
  cpu_set_t others = runMask;
  if (here >= 0 && here < CPU_SETSIZE) CPU_CLR(here, &others);
  if (sched_setaffinity(0, sizeof others, &others) == 0) runMoved = true;
}

void SleepMs(double ms) {
  if (ms <= 0) return;
  const auto ns = static_cast<std::int64_t>(ms * kNsPerMs);
  timespec ts{static_cast<time_t>(ns / kNsPerSecond), static_cast<long>(ns % kNsPerSecond)};
  while (clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, &ts) == EINTR) {
  }
}

}  // namespace quobin::platform
