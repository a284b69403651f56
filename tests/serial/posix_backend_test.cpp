// The POSIX backend on a pseudo-terminal: bytes pass both ways, time-outs hold on the real
// clock, line calls that a pty refuses do no harm, and the port is taken exclusively.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "board/serving.h"
#include "serial/clock.h"
#include "serial/platform.h"
#include "serial/port.h"

namespace quobin {
namespace {

class PtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    path = ptsname(master);
    UseRealClock();
    SetDeviceResolver([this](const std::string&) { return platform::OpenDevicePath(path); });
  }
  void TearDown() override {
    PortClose();
    SetDeviceResolver(nullptr);
    close(master);
    UseVirtualClock();
  }
  int master = -1;
  std::string path;
};

TEST_F(PtyTest, BytesPassBothWaysUnchanged) {
  ASSERT_EQ(PortOpen("COM1:9600,N,8,1"), 1);
  for (int v : {0, 10, 13, 17, 19, 26, 255}) PortSendByte(v);
  unsigned char got[7] = {};
  std::size_t n = 0;
  while (n < 7) {
    pollfd p{master, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 1000), 1);
    ssize_t r = read(master, got + n, 7 - n);
    ASSERT_GT(r, 0);
    n += static_cast<std::size_t>(r);
  }
  EXPECT_EQ(std::vector<int>(got, got + 7), (std::vector<int>{0, 10, 13, 17, 19, 26, 255}));

  const unsigned char in[] = {0, 19, 17, 13, 10, 255};
  ASSERT_EQ(write(master, in, sizeof in), 6);
  PortSetTimeouts(300);
  std::vector<int> read;
  for (int i = 0; i < 6; ++i) read.push_back(PortReadByte());
  EXPECT_EQ(read, (std::vector<int>{0, 19, 17, 13, 10, 255}));
}

TEST_F(PtyTest, ReadTimesOutAfterConstantPlusOneMs) {
  ASSERT_EQ(PortOpen("COM1:9600,N,8,1"), 1);
  for (int c : {2, 50}) {
    PortSetTimeouts(c);
    double t0 = ClockMs();
    EXPECT_EQ(PortReadByte(), -1);
    double waited = ClockMs() - t0;
    EXPECT_GE(waited, c + 1.0) << c;
    EXPECT_LT(waited, c + 1.0 + 40.0) << c;  // generous for a loaded machine
  }
}

TEST_F(PtyTest, CountAndPurge) {
  ASSERT_EQ(PortOpen("COM1:9600,N,8,1"), 1);
  const unsigned char in[] = {1, 2, 3};
  ASSERT_EQ(write(master, in, 3), 3);
  double t0 = ClockMs();
  while (PortInputCount() < 3 && ClockMs() - t0 < 1000) {
  }
  EXPECT_EQ(PortInputCount(), 3u);
  PortPurge();
  EXPECT_EQ(PortInputCount(), 0u);
  PortSetTimeouts(5);
  EXPECT_EQ(PortReadByte(), -1);
}

TEST_F(PtyTest, LineCallsAPtyRefusesDoNoHarm) {
  ASSERT_EQ(PortOpen("COM1:9600,N,8,1"), 1);
  PortSetDtr(1);
  PortSetRts(1);
  PortSetTxd(1);
  PortSetTxd(0);
  EXPECT_EQ(PortReadCts(), 0);
  PortSendByte(42);
  unsigned char b = 0;
  pollfd p{master, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 1000), 1);
  ASSERT_EQ(read(master, &b, 1), 1);
  EXPECT_EQ(b, 42);
}

TEST_F(PtyTest, RateTheTtyDoesNotOfferIsRefusedAndOldSettingsStay) {
  ASSERT_EQ(PortOpen("COM1:19200,N,8,1"), 1);
  EXPECT_EQ(PortOpen("COM1:12345,N,8,1"), 0);
  ASSERT_NE(PortDevice(), nullptr);
  EXPECT_EQ(PortDevice()->CurrentSettings().baud, 19200);
  EXPECT_EQ(PortOpen("COM1:2400,N,9,1"), 0);
  // A pty keeps 8 data bits whatever it is asked; a refusal the backend must notice.
  EXPECT_EQ(PortOpen("COM1:2400,N,7,1"), 0);
  EXPECT_EQ(PortOpen("COM1:2400,N,8,2"), 1);
  EXPECT_EQ(PortDevice()->CurrentSettings(), (LineSettings{2400, 'N', 8, 2}));
}

TEST_F(PtyTest, PortHeldElsewhereDoesNotOpen) {
  ASSERT_EQ(PortOpen("COM1:9600,N,8,1"), 1);
  EXPECT_EQ(platform::OpenDevicePath(path), nullptr);
  PortClose();
  EXPECT_NE(platform::OpenDevicePath(path), nullptr);
}

TEST(PosixResolve, MissingPathDoesNotOpen) {
  EXPECT_EQ(platform::OpenDevicePath("/nonexistent/COM9"), nullptr);
  EXPECT_EQ(platform::OpenDevice("COM0"), nullptr);
  EXPECT_EQ(platform::OpenDevice("LPT1"), nullptr);
}

}  // namespace
}  // namespace quobin

namespace quobin {
namespace {

// COMn entries in the working directory: a link to a pty wins over the machine's own ports,
// and an entry that leads nowhere is an absent port (never a fall-back to /dev/ttyS*).
TEST(PosixResolve, WorkingDirectoryEntryWins) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("resolve_" + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::path old = fs::current_path();
  fs::current_path(dir);
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  std::string pts = ptsname(master);
  fs::create_symlink(pts, "COM4");
  fs::create_symlink("/nonexistent/ttyUSB7", "COM5");

  EXPECT_NE(platform::OpenDevice("COM4"), nullptr);
  EXPECT_NE(platform::OpenDevice("com4"), nullptr);  // any case, the same entry
  EXPECT_EQ(platform::OpenDevice("COM5"), nullptr);
  EXPECT_EQ(platform::DescribeDevice("COM4"), pts + " (link ./COM4)");
  EXPECT_EQ(platform::DescribeDevice("cOm4"), pts + " (link ./COM4)");
  EXPECT_EQ(platform::DescribeDevice("COM7"), "/dev/ttyS6");  // described, never opened here
  // Beyond COM9 the same: an entry wins, else the machine's port of the number, up to COM256.
  fs::create_symlink(pts, "COM12");
  fs::create_symlink(pts, "COM257");
  EXPECT_NE(platform::OpenDevice("COM12"), nullptr);
  EXPECT_EQ(platform::DescribeDevice("COM12"), pts + " (link ./COM12)");
  EXPECT_EQ(platform::DescribeDevice("COM10"), "/dev/ttyS9");
  EXPECT_EQ(platform::DescribeDevice("COM256"), "/dev/ttyS255");
  // A name beyond COM256 names no port, whatever entry the folder has; COM0 is no port.
  EXPECT_EQ(platform::OpenDevice("COM257"), nullptr);
  EXPECT_EQ(platform::DescribeDevice("COM257"), platform::kNoSuchPortName);
  EXPECT_EQ(platform::DescribeDevice("COMx"), platform::kNoSuchPortName);
  EXPECT_EQ(platform::DescribeDevice("COM0"), "no device");

  fs::current_path(old);
  close(master);
  fs::remove_all(dir);
}

// Only a symbolic link or a socket makes a port of an entry COMn: a regular file, a folder, a
// named pipe or a link to a file is a port that is not there. It is not opened (a regular
// file keeps its bytes), nothing is made in its place, and the machine's own port is not
// tried instead; the tip says why.
TEST(PosixResolve, EntryThatIsNeitherLinkNorSocketIsNoPort) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("no_port_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path old = fs::current_path();
  fs::current_path(dir);
  SetDeviceResolver(nullptr);
  const std::string bytes = "first line\nsecond line\n";
  auto write = [](const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  };
  auto read = [](const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  write("COM3", bytes);
  fs::create_directory("COM4");
  ASSERT_EQ(mkfifo("COM5", 0600), 0);
  write("notes.txt", bytes);
  fs::create_symlink("notes.txt", "COM6");

  for (const char* name : {"COM3", "COM4", "COM5", "COM6"}) {
    EXPECT_EQ(PortOpen(std::string(name) + ":9600,N,8,1"), 0) << name;
    EXPECT_EQ(PortDevice(), nullptr) << name;
    PortSendByte('x');
    PortSetDtr(1);
    EXPECT_EQ(PortReadByte(), -1) << name;
  }
  EXPECT_EQ(read("COM3"), bytes);
  EXPECT_EQ(read("notes.txt"), bytes);
  EXPECT_TRUE(fs::is_directory("COM4"));
  EXPECT_TRUE(fs::is_empty("COM4"));
  EXPECT_TRUE(fs::is_fifo("COM5"));
  EXPECT_EQ(platform::OpenDevice("com3"), nullptr);  // any case, the same entry
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(".")) ++entries;
  EXPECT_EQ(entries, 5);  // nothing made beside them

  EXPECT_EQ(platform::DescribeDevice("COM3"), "no device (./COM3 is neither a link nor a socket)");
  EXPECT_EQ(platform::DescribeDevice("com4"), "no device (./COM4 is neither a link nor a socket)");
  EXPECT_EQ(platform::DescribeDevice("COM5"), "no device (./COM5 is neither a link nor a socket)");
  EXPECT_EQ(platform::DescribeDevice("COM6"), "notes.txt (link ./COM6)");

  fs::current_path(old);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace quobin

#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstring>
#include <string>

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
