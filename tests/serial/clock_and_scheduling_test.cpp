// The run's and the board server's priorities and processors: raised where the kernel permits,
// and given back.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "board/serving.h"
#include "serial/platform.h"

namespace quobin {
namespace {

// The kernel grants SCHED_FIFO to root with CAP_SYS_NICE (bit 23 of the effective set) or to
// anyone with an RLIMIT_RTPRIO above 0 (sched(7)).
bool MayRunRealtime() {
  rlimit limit{};
  if (getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur > 0) return true;
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return false;
  char line[256];
  unsigned long long effective = 0;
  while (std::fgets(line, sizeof line, f)) {
    if (std::sscanf(line, "CapEff: %llx", &effective) == 1) break;
  }
  std::fclose(f);
  constexpr int kCapSysNice = 23;
  return (effective >> kCapSysNice) & 1;
}

struct Scheduling {
  int policy;
  int priority;
  int nice;
  cpu_set_t mask;
};

Scheduling Now() {
  Scheduling s{};
  s.policy = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
  sched_param p{};
  sched_getparam(0, &p);
  s.priority = p.sched_priority;
  errno = 0;
  s.nice = getpriority(PRIO_PROCESS, 0);
  CPU_ZERO(&s.mask);
  sched_getaffinity(0, sizeof s.mask, &s.mask);
  return s;
}

void ExpectSame(const Scheduling& a, const Scheduling& b) {
  EXPECT_EQ(a.policy, b.policy);
  EXPECT_EQ(a.priority, b.priority);
  EXPECT_EQ(a.nice, b.nice);
  EXPECT_TRUE(CPU_EQUAL(&a.mask, &b.mask));
}

// Real-time scheduling wherever the process may have it, also with the kernel's throttling on
// (the safe points keep the run clear of its stops); else the best nice value. The return to
// normal restores exactly what was there, once.
TEST(PosixPriority, RaiseIsRealtimeWherePermittedAndNormalRestores) {
  const Scheduling before = Now();
  platform::PriorityRealtime();
  const Scheduling during = Now();
  const RealtimeLimits limits = platform::RealtimeLimitsNow();
  platform::PriorityNormal();
  ExpectSame(Now(), before);
  if (MayRunRealtime()) {
    EXPECT_EQ(during.policy, SCHED_FIFO);
    EXPECT_TRUE(limits.realtime);
  } else {
    EXPECT_NE(during.policy, SCHED_FIFO);
    EXPECT_LE(during.nice, before.nice);
    EXPECT_FALSE(limits.realtime);
  }
  EXPECT_EQ(limits.processors, CPU_COUNT(&before.mask));
  platform::PriorityNormal();  // a second return changes nothing
  ExpectSame(Now(), before);
  EXPECT_FALSE(platform::RealtimeLimitsNow().realtime);
}

// A move takes the run thread off its processor and leaves it all the others it had, so that
// the kernel may push it on from a processor another real-time task holds; the return to
// normal gives all of them back.
TEST(PosixPriority, MoveLeavesThisProcessorForAllOthersAndNormalGivesAllBack) {
  const Scheduling before = Now();
  if (CPU_COUNT(&before.mask) < 2) GTEST_SKIP() << "one processor: nowhere to move";
  platform::PriorityRealtime();
  const int here = sched_getcpu();
  platform::MoveToQuietProcessor();
  const Scheduling moved = Now();
  const int there = sched_getcpu();
  platform::PriorityNormal();
  cpu_set_t expected = before.mask;
  CPU_CLR(here, &expected);
  EXPECT_TRUE(CPU_EQUAL(&moved.mask, &expected));
  EXPECT_NE(there, here);
  EXPECT_TRUE(CPU_ISSET(there, &before.mask));
  ExpectSame(Now(), before);
}

// The board program's raise sits above a run's, so its answers pre-empt a run on the same
// processor; it is undone exactly.
TEST(PosixPriority, ServingRaiseIsAboveTheRunAndDropRestores) {
  if (!MayRunRealtime()) GTEST_SKIP() << "no real-time scheduling for this process";
  const Scheduling before = Now();
  platform::PriorityRealtime();
  const int runPriority = Now().priority;
  platform::PriorityNormal();
  platform::RaiseForServing();
  platform::RaiseForServing();  // a second raise changes nothing
  const Scheduling serving = Now();
  platform::DropServing();
  ExpectSame(Now(), before);
  EXPECT_EQ(serving.policy, SCHED_FIFO);
  rlimit limit{};
  getrlimit(RLIMIT_RTPRIO, &limit);
  if (geteuid() == 0 || limit.rlim_cur > static_cast<rlim_t>(runPriority)) {
    EXPECT_GT(serving.priority, runPriority);
  }
}

// While the board spins for a tool in a run it sits at the run's own priority, so that it never
// pre-empts the run on a shared processor, and only for a tool that runs real-time itself; the
// end of the spin gives back the raise above the run and the processors it had.
TEST(PosixPriority, SpinningServingSitsAtTheRunsPriorityForARealtimeToolOnly) {
  if (!MayRunRealtime()) GTEST_SKIP() << "no real-time scheduling for this process";
  // The tool: a child that waits, of ordinary priority until it is given a run's.
  const pid_t tool = fork();
  ASSERT_GE(tool, 0);
  if (tool == 0) {
    pause();
    _exit(0);
  }
  platform::PriorityRealtime();
  const int runPriority = Now().priority;
  platform::PriorityNormal();
  const Scheduling before = Now();
  EXPECT_FALSE(platform::MaySpinForServing(tool));  // not raised for serving
  platform::RaiseForServing();
  const Scheduling serving = Now();
  EXPECT_FALSE(platform::MaySpinForServing(tool));  // the tool runs ordinary
  sched_param run{};
  run.sched_priority = runPriority;
  ASSERT_EQ(sched_setscheduler(tool, SCHED_FIFO, &run), 0);
  EXPECT_EQ(platform::MaySpinForServing(tool), CPU_COUNT(&before.mask) >= 3);
  EXPECT_FALSE(platform::MaySpinForServing(0));  // a tool the socket did not name
  kill(tool, SIGKILL);
  waitpid(tool, nullptr, 0);

  ASSERT_TRUE(platform::SpinForServing(true));
  const Scheduling spinning = Now();
  platform::YieldServing();
  platform::MoveServingOn();
  const Scheduling moved = Now();
  EXPECT_TRUE(platform::SpinForServing(true));  // a second start changes nothing
  EXPECT_FALSE(platform::SpinForServing(false));
  ExpectSame(Now(), serving);
  platform::DropServing();
  ExpectSame(Now(), before);

  EXPECT_EQ(spinning.policy, SCHED_FIFO);
  EXPECT_EQ(spinning.priority, runPriority);
  if (CPU_COUNT(&before.mask) >= 3) {
    // Off the processor it was on, free to take any other.
    EXPECT_EQ(CPU_COUNT(&moved.mask), CPU_COUNT(&before.mask) - 1);
  } else {
    EXPECT_TRUE(CPU_EQUAL(&moved.mask, &before.mask));
  }
}

// Without the right to raise itself (an ordinary user, no capability, no rtprio limit) the run
// keeps ordinary scheduling, its safe points do nothing, and the return restores it. The test
// process becomes such a user in a child, where it is root.
TEST(PosixPriority, OrdinaryUserGoesOnWithWhatItHas) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become an ordinary user";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    constexpr uid_t kNobody = 65534;
    rlimit none{0, 0};
    if (setrlimit(RLIMIT_RTPRIO, &none) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
        setresuid(kNobody, kNobody, kNobody) != 0) {
      _exit(10);
    }
    const Scheduling before = Now();
    platform::PriorityRealtime();
    const Scheduling during = Now();
    const RealtimeLimits limits = platform::RealtimeLimitsNow();
    platform::PriorityNormal();
    const Scheduling after = Now();
    int fails = 0;
    if (during.policy == SCHED_FIFO || limits.realtime) fails |= 1;
    const SafePointNeeds needs = NeedsFor(limits);
    if (needs.moveEveryMs != 0 || needs.sleepShare != 0) fails |= 2;
    if (after.policy != before.policy || after.nice != before.nice) fails |= 4;
    _exit(fails);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The share of each second that the kernel would stop a spinning real-time task for, from its
// release and its throttling settings.
TEST(PosixPriority, StopShareFollowsTheKernel) {
  struct Case {
    const char* release;
    long runtimeUs, periodUs;
    double share;
  };
  const Case cases[] = {
      {"6.18.44-fc-v5701", 950000, 1000000, 0.05},  // throttling and fair server
      {"6.18.44", -1, 1000000, 0.05},               // fair server, whatever the sysctl says
      {"6.12.0", -1, 1000000, 0.05},
      {"6.11.9", -1, 1000000, 0.0},       // before the fair server, throttling off
      {"6.6.30", 950000, 1000000, 0.05},  // throttling alone
      {"5.15.0-91-generic", 800000, 1000000, 0.2},
      {"6.18.1", 700000, 1000000, 0.3},  // the larger of the two
      {"7.0.0", -1, 1000000, 0.05},
      {"garbled", -1, 1000000, 0.05},  // unknown: assume the fair server
      {nullptr, -1, 1000000, 0.05},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(platform::LinuxStopShare(c.release, c.runtimeUs, c.periodUs), c.share, 1e-9)
        << (c.release ? c.release : "(none)") << " " << c.runtimeUs;
  }
}

}  // namespace
}  // namespace quobin
