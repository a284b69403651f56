// The board socket: the protocol's messages, and the tool's side of it against a small
// board served by a thread of the test.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>

#include "link/board_protocol.h"
#include "serial/clock.h"
#include "serial/platform.h"
#include "serial/port.h"
#include "serial/vcd_trace_device.h"

namespace quobin {
namespace {

namespace bp = board_protocol;
namespace fs = std::filesystem;

TEST(BoardProtocol, MessagesSurviveAnySplitOfTheStream) {
  std::vector<bp::Message> sent = {{bp::Op::Dtr, true}, {bp::Op::Break, false},
                                   {bp::Op::CtsQuery},  {bp::Op::Write, std::uint8_t{255}},
                                   {bp::Op::Settings},  {bp::Op::Data, std::uint8_t{0}},
                                   {bp::Op::Hello},     {bp::Op::Adapter, std::uint8_t{6}}};
  sent[4].settings = {115200, 'E', 7, 2};
  sent[7].seed = 0xFEDCBA9876543210ull;  // the adapter's seed, all 64 bits of it
  // The tool's messages carry the moment of their call, all 64 bits of it.
  sent[0].timeNs = 0x0123456789ABCDEFull;
  sent[4].timeNs = 42;
  std::vector<std::uint8_t> stream;
  for (const auto& m : sent) {
    auto bytes = bp::Encode(m);
    stream.insert(stream.end(), bytes.begin(), bytes.end());
  }
  for (std::size_t chunk : {1u, 2u, 3u, 7u, 100u}) {
    bp::Decoder decoder;
    std::vector<bp::Message> got;
    for (std::size_t i = 0; i < stream.size(); i += chunk) {
      ASSERT_TRUE(decoder.Feed(stream.data() + i, std::min(chunk, stream.size() - i),
                               [&](const bp::Message& m) { got.push_back(m); }));
    }
    ASSERT_EQ(got.size(), sent.size()) << chunk;
    for (std::size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(got[i].op, sent[i].op);
      EXPECT_EQ(got[i].value, sent[i].value);
      EXPECT_EQ(got[i].timeNs, sent[i].timeNs);
      EXPECT_EQ(got[i].seed, sent[i].seed);
    }
    EXPECT_EQ(got[4].settings, (LineSettings{115200, 'E', 7, 2}));
  }
}

TEST(BoardProtocol, UnknownByteBreaksTheStream) {
  bp::Decoder decoder;
  // DTR on (op, eight bytes of time, level), a byte that starts no message, DTR off.
  const std::uint8_t bad[] = {'D', 0, 0, 0, 0, 0, 0, 0, 0, 1, 'x', 'D', 0, 0, 0, 0, 0, 0, 0, 0, 0};
  int seen = 0;
  EXPECT_FALSE(decoder.Feed(bad, sizeof bad, [&](const bp::Message&) { ++seen; }));
  EXPECT_EQ(seen, 1);
  EXPECT_TRUE(decoder.failed());
  EXPECT_FALSE(decoder.Feed(bad, 10, [&](const bp::Message&) { ++seen; }));
  EXPECT_EQ(seen, 1);
}

// A board that greets, answers CTS with the level of DTR (a loop-back plug), echoes data
// bytes and notes the line messages.
class LoopbackBoard {
 public:
  // `stallMs`: how long the board, at the first message of kind `stallAt`, stops taking
  // anything from its socket (a board program the machine holds up).
  explicit LoopbackBoard(const std::string& path, bool greet = true, int stallMs = 0,
                         bp::Op stallAt = bp::Op::Dtr)
      : path_(path), stallMs_(stallMs), stallAt_(stallAt) {
    listener_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(listen(listener_, 4), 0);
    thread_ = std::thread([this, greet] { Serve(greet); });
  }
  ~LoopbackBoard() {
    Hangup();
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    thread_.join();
    unlink(path_.c_str());
  }
  void Hangup() {
    int fd = client_.exchange(-1);
    if (fd >= 0) shutdown(fd, SHUT_RDWR);
  }
  std::string Log() {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
  }
  pthread_t Thread() { return thread_.native_handle(); }

 private:
  void Serve(bool greet) {
    int fd = accept(listener_, nullptr, nullptr);
    if (fd < 0) return;
    if (!greet) {
      close(fd);
      return;
    }
    client_ = fd;
    const std::uint8_t hello = 'h';
    send(fd, &hello, 1, MSG_NOSIGNAL);
    bp::Decoder decoder;
    bool dtr = false;
    std::uint8_t buffer[256];
    while (true) {
      ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      decoder.Feed(buffer, static_cast<std::size_t>(n), [&](const bp::Message& m) {
        if (m.op == stallAt_ && stallMs_ > 0)
          std::this_thread::sleep_for(std::chrono::milliseconds(std::exchange(stallMs_, 0)));
        std::vector<std::uint8_t> reply;
        std::lock_guard<std::mutex> lock(mutex_);
        switch (m.op) {
          case bp::Op::Dtr:
            dtr = m.value;
            log_ += "D" + std::to_string(m.value) + " ";
            break;
          case bp::Op::Rts:
            log_ += "R" + std::to_string(m.value) + " ";
            break;
          case bp::Op::Break:
            log_ += "B" + std::to_string(m.value) + " ";
            break;
          case bp::Op::Settings:
            log_ += "S" + std::to_string(m.settings.baud) + " ";
            break;
          case bp::Op::CtsQuery:
            reply = bp::Encode({bp::Op::CtsLevel, dtr});
            break;
          case bp::Op::Write:
            reply = bp::Encode({bp::Op::Data, m.value});
            break;
          default:
            break;
        }
        if (!reply.empty()) send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
      });
    }
    close(fd);
  }

  std::string path_;
  int stallMs_ = 0;
  bp::Op stallAt_;
  int listener_ = -1;
  std::atomic<int> client_{-1};
  std::thread thread_;
  std::mutex mutex_;
  std::string log_;
};

// Threads put on one processor at one real-time priority, as a station's run and the board
// program serving it can meet; the calling thread gets its own scheduling back at the end.
class OneProcessor {
 public:
  OneProcessor() : self_(pthread_self()) {
    saved_ = pthread_getschedparam(self_, &policy_, &param_) == 0 &&
             pthread_getaffinity_np(self_, sizeof mask_, &mask_) == 0;
  }
  ~OneProcessor() {
    if (!saved_) return;
    pthread_setschedparam(self_, policy_, &param_);
    pthread_setaffinity_np(self_, sizeof mask_, &mask_);
  }
  // False where the process may not have real-time scheduling.
  bool Put(pthread_t thread) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu_, &one);
    const sched_param fifo{kPriority};
    return saved_ && pthread_setaffinity_np(thread, sizeof one, &one) == 0 &&
           pthread_setschedparam(thread, SCHED_FIFO, &fifo) == 0;
  }

 private:
  // One priority for both, as a run and the board program spinning for it share one; above
  // theirs, so that no run or board program on a shared machine holds the processor.
  static constexpr int kPriority = 3;
  pthread_t self_;
  int cpu_ = std::max(0, sched_getcpu());
  bool saved_ = false;
  int policy_ = SCHED_OTHER;
  sched_param param_{};
  cpu_set_t mask_{};
};

class BoardSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("board_socket_" + std::to_string(getpid()));
    fs::create_directories(dir);
    old = fs::current_path();
    fs::current_path(dir);
    UseRealClock();
    SetDeviceResolver(nullptr);  // the platform's own resolution: ./COM3 is the socket
  }
  void TearDown() override {
    PortClose();
    fs::current_path(old);
    fs::remove_all(dir);
    UseVirtualClock();
  }
  fs::path dir, old;
};

// A link COMn to a board's socket reaches the board as the socket itself does, and the name
// is taken in any case.
TEST_F(BoardSocketTest, LinkToTheSocketAndAnyCaseReachTheBoard) {
  LoopbackBoard board("board.sock");
  fs::create_symlink("board.sock", "COM3");
  ASSERT_EQ(PortOpen("com3:9600,N,8,1"), 1);
  EXPECT_EQ(platform::DescribeDevice("COM3"), "simulated board ./COM3");
  PortSetDtr(1);
  EXPECT_EQ(PortReadCts(), 1);
  PortSetDtr(0);
  EXPECT_EQ(PortReadCts(), 0);
  PortClose();
  EXPECT_EQ(board.Log(), "S9600 D1 D0 ");
}

TEST_F(BoardSocketTest, LineCallsAndBytesReachTheBoard) {
  LoopbackBoard board("COM3");
  ASSERT_EQ(PortOpen("COM3:19200,N,8,1"), 1);
  EXPECT_EQ(platform::DescribeDevice("COM3"), "simulated board ./COM3");
  PortSetDtr(1);
  EXPECT_EQ(PortReadCts(), 1);
  PortSetDtr(0);
  EXPECT_EQ(PortReadCts(), 0);
  PortSetRts(1);
  PortSetTxd(1);
  PortSetTxd(0);
  PortSetTimeouts(300);
  for (int v : {0, 10, 13, 255}) PortSendByte(v);
  std::vector<int> got;
  for (int i = 0; i < 4; ++i) got.push_back(PortReadByte());
  EXPECT_EQ(got, (std::vector<int>{0, 10, 13, 255}));
  // This board serves one connection only: a reopen finds nobody who greets and fails
  // after the greeting time-out.
  EXPECT_EQ(PortOpen("COM3:9600,N,8,1"), 0);
  EXPECT_EQ(board.Log(), "S19200 D1 D0 R1 B1 B0 ");
}

TEST_F(BoardSocketTest, RefusedConnectionDoesNotOpen) {
  LoopbackBoard board("COM3", /*greet=*/false);
  EXPECT_EQ(PortOpen("COM3:9600,N,8,1"), 0);
  EXPECT_EQ(PortDevice(), nullptr);
}

// A board program that the machine holds up takes its socket's messages late, and the socket
// fills after a few hundred line calls: the tool waits for it, as a cable waits for nothing,
// and every call arrives in its order.
TEST_F(BoardSocketTest, ABoardThatFallsBehindIsWaitedForAndLosesNothing) {
  constexpr int kStallMs = 150;
  constexpr int kCalls = 5000;
  LoopbackBoard board("COM3", /*greet=*/true, kStallMs);
  ASSERT_EQ(PortOpen("COM3:9600,N,8,1"), 1);
  std::string wanted = "S9600 ";
  for (int i = 0; i < kCalls; ++i) {
    PortSetDtr(i % 2);
    wanted += "D" + std::to_string(i % 2) + " ";
  }
  EXPECT_EQ(PortReadCts(), (kCalls - 1) % 2);
  EXPECT_EQ(PortVanished(), 0);
  PortClose();
  EXPECT_EQ(board.Log(), wanted);
}

// A CTS answer that comes late is the answer to its own question, not to the next one.
TEST_F(BoardSocketTest, ALateCtsAnswerIsWaitedForAndAnswersItsOwnQuestion) {
  constexpr int kStallMs = 150;
  LoopbackBoard board("COM3", /*greet=*/true, kStallMs, bp::Op::CtsQuery);
  ASSERT_EQ(PortOpen("COM3:9600,N,8,1"), 1);
  for (int level : {1, 0, 1, 0}) {
    PortSetDtr(level);
    EXPECT_EQ(PortReadCts(), level);
  }
  EXPECT_EQ(PortVanished(), 0);
}

// A board program queued on the processor where its tool waits for an answer, at the tool's
// own real-time priority, runs only when the wait lets it: each reading is answered, and the
// live board is not given up (a wait that kept the processor took it for unplugged after 2 s).
TEST_F(BoardSocketTest, ABoardQueuedBehindTheWaitingToolIsLetOnAndAnswers) {
  LoopbackBoard board("COM3");
  ASSERT_EQ(PortOpen("COM3:9600,N,8,1"), 1);
  OneProcessor shared;
  if (!shared.Put(board.Thread()) || !shared.Put(pthread_self()))
    GTEST_SKIP() << "no real-time scheduling for this process";
  const double t0 = ClockMs();
  for (int level : {1, 0, 1, 0}) {
    PortSetDtr(level);
    EXPECT_EQ(PortReadCts(), level);
  }
  EXPECT_EQ(PortVanished(), 0);
  EXPECT_LT(ClockMs() - t0, 1000.0);  // far from the stuck board's 2 s: no reading waited long
}

// A tool held up while it waits for an answer (here the whole process, stopped for 2.5 s) finds
// on its return a board that was held up with it: only the time the tool was looking counts
// toward the stuck board's 2 s, and the answer that comes after the return is taken.
TEST_F(BoardSocketTest, TimeTheToolWasHeldUpIsNotTheBoardsSilence) {
  constexpr int kBoardLateMs = 2800;
  LoopbackBoard board("COM3", /*greet=*/true, kBoardLateMs, bp::Op::CtsQuery);
  ASSERT_EQ(PortOpen("COM3:9600,N,8,1"), 1);
  const pid_t tool = getpid();
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    // Only async-signal-safe calls in the child of a process with threads.
    const timespec before{0, 100'000'000}, held{2, 500'000'000};
    nanosleep(&before, nullptr);
    kill(tool, SIGSTOP);
    nanosleep(&held, nullptr);
    kill(tool, SIGCONT);
    _exit(0);
  }
  PortSetDtr(1);
  EXPECT_EQ(PortReadCts(), 1);
  EXPECT_EQ(PortVanished(), 0);
  int status = 0;
  waitpid(holder, &status, 0);
}

// A board that holds its connection but answers nothing is stuck: the tool gives it up once,
// after 2 s, as an unplugged one, and no later call waits for it.
TEST_F(BoardSocketTest, AStuckBoardIsGivenUpOnceAndHoldsUpNoLaterCall) {
  constexpr int kStuckMs = 2500;
  LoopbackBoard board("COM3", /*greet=*/true, kStuckMs, bp::Op::CtsQuery);
  ASSERT_EQ(PortOpen("COM3:9600,N,8,1"), 1);
  PortSetDtr(1);
  const double t0 = ClockMs();
  EXPECT_EQ(PortReadCts(), 0);
  EXPECT_EQ(PortVanished(), 1);
  const double t1 = ClockMs();
  EXPECT_GE(t1 - t0, 1900.0);
  for (int i = 0; i < 100; ++i) {
    PortSetDtr(i % 2);
    EXPECT_EQ(PortReadCts(), 0);
  }
  EXPECT_LT(ClockMs() - t1, 100.0);
}

TEST_F(BoardSocketTest, VanishedBoardFailsWithoutNoticeAndWithinTheTimeouts) {
  LoopbackBoard board("COM3");
  ASSERT_EQ(PortOpen("COM3:9600,N,8,1"), 1);
  PortSetTimeouts(300);
  board.Hangup();
  double t0 = ClockMs();
  for (int i = 0; i < 100; ++i) {
    PortSetDtr(1);
    PortSendByte(i);
    EXPECT_EQ(PortReadCts(), 0);
  }
  EXPECT_EQ(PortReadByte(), -1);
  EXPECT_EQ(PortInputCount(), 0u);
  EXPECT_LT(ClockMs() - t0, 1000.0);
}

TEST_F(BoardSocketTest, TracedPortTellsThatItsBoardHasGone) {
  // The upload stops and reports no success on a vanished port: the trace must pass it on.
  LoopbackBoard board("COM3");
  SetDeviceResolver([](const std::string& name) -> std::unique_ptr<SerialDevice> {
    auto device = ResolvePlatformDevice(name);
    if (!device) return nullptr;
    auto trace = std::make_shared<VcdTrace>(std::make_unique<std::ostringstream>());
    return std::make_unique<VcdTraceDevice>(std::move(device), trace);
  });
  ASSERT_EQ(PortOpen("COM3:9600,N,8,1"), 1);
  PortSetDtr(1);
  EXPECT_EQ(PortReadCts(), 1);
  EXPECT_EQ(PortVanished(), 0);
  board.Hangup();
  for (int i = 0; i < 10 && PortVanished() == 0; ++i) PortReadCts();
  EXPECT_EQ(PortVanished(), 1);
  SetDeviceResolver(nullptr);
}

}  // namespace
}  // namespace quobin
