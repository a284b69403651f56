// The board server: a board behind a Unix socket, reached by the tool's own port module
// through ./COM3 in a temporary folder. The server runs on a thread of the test, as it runs
// on the main thread of quobin-board; the two threads share the real clock.
#include "board/board_server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>

#include "link/board_socket.h"
#include "link/simulated_lines.h"
#include "serial/clock.h"
#include "serial/platform.h"
#include "serial/port.h"

namespace quobin::board {
namespace {

namespace fs = std::filesystem;

// A board as small as a test needs: notes every call as a token, answers CTS with what the
// test set, and hands out bytes the test queued. Locked, since the server's thread calls it.
class FakeBoard final : public SerialDevice, public SimulatedLines {
 public:
  LineSettings CurrentSettings() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return settings_;
  }
  bool ApplySettings(const LineSettings& s) override {
    Note("S" + std::to_string(s.baud));
    std::lock_guard<std::mutex> lock(mutex_);
    settings_ = s;
    return true;
  }
  void SetTimeouts(std::uint32_t) override {}
  void SendByte(std::uint8_t value) override { Note("W" + std::to_string(value)); }
  int ReadByte() override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (rx_.empty()) return -1;
    int b = rx_.front();
    rx_.pop_front();
    return b;
  }
  void Purge() override {
    Note("P");
    std::lock_guard<std::mutex> lock(mutex_);
    rx_.clear();
  }
  std::uint32_t InputCount() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<std::uint32_t>(rx_.size());
  }
  void SetDtr(bool on) override {
    if (server) {
      std::lock_guard<std::mutex> lock(mutex_);
      dtrTimes.push_back(server->LineTimeMs());
    }
    Line("D", on, dtr);
    if (!on && stallOnDtrOffMs > 0) WaitMs(stallOnDtrOffMs);  // the server kept waiting
  }
  void ExcuseOwnDelay(double ms) override {
    std::lock_guard<std::mutex> lock(mutex_);
    excused_.push_back(ms);
  }
  void SetRts(bool on) override { Line("R", on, rts); }
  void SetBreak(bool on) override { Line("B", on, brk); }
  bool ReadCts() override {
    Note("C");
    return cts;
  }
  // Until when CTS holds, relative to the board time of the call (ms); -1 for no promise.
  double CtsHoldsUntilMs() override {
    if (holdsForMs < 0) return -std::numeric_limits<double>::infinity();
    return server ? server->LineTimeMs() + holdsForMs : std::numeric_limits<double>::infinity();
  }

  void Queue(std::initializer_list<std::uint8_t> bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    rx_.insert(rx_.end(), bytes.begin(), bytes.end());
  }
  std::string Log() {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
  }
  std::vector<double> DtrTimes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return dtrTimes;
  }
  std::vector<double> Excused() {
    std::lock_guard<std::mutex> lock(mutex_);
    return excused_;
  }
  void ClearLog() {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.clear();
    excused_.clear();
  }

  std::atomic<bool> cts{false};
  std::atomic<bool> dtr{false}, rts{false}, brk{false};
  // When set: the board time of each DTR call, as the server's line time gives it.
  const BoardServer* server = nullptr;
  std::vector<double> dtrTimes;
  double stallOnDtrOffMs = 0;
  std::atomic<double> holdsForMs{-1};

 private:
  void Note(const std::string& token) {
    std::lock_guard<std::mutex> lock(mutex_);
    log_ += token + " ";
  }
  void Line(const char* name, bool on, std::atomic<bool>& level) {
    level = on;
    Note(name + std::to_string(on ? 1 : 0));
  }

  mutable std::mutex mutex_;
  LineSettings settings_;
  std::deque<std::uint8_t> rx_;
  std::string log_;
  std::vector<double> excused_;
};

// Polls `done` on the real clock for up to two seconds: the server answers in microseconds,
// so a check that needs longer has failed.
template <typename F>
bool Eventually(F done) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::yield();
  }
  return done();
}

class BoardServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("board_server_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    old = fs::current_path();
    fs::current_path(dir);
    UseRealClock();
    SetDeviceResolver(nullptr);  // the platform's own resolution: ./COM3 is the socket
  }
  void TearDown() override {
    PortClose();
    StopServing();
    fs::current_path(old);
    fs::remove_all(dir);
    UseVirtualClock();
  }

  void Serve(const std::string& path = "COM3") {
    server = std::make_unique<BoardServer>(board);
    server->onClient = [this](bool connected) { connections += connected ? 1 : 0; };
    if (maySpin) server->maySpin = maySpin;
    std::string error;
    ASSERT_TRUE(server->Listen(path, error)) << error;
    thread = std::thread([this] { server->Run(1.0, [this] { ++ticks; }); });
  }
  void StopServing() {
    if (!server) return;
    server->Stop();
    if (thread.joinable()) thread.join();
    server.reset();
  }

  fs::path dir, old;
  FakeBoard board;
  std::unique_ptr<BoardServer> server;
  std::thread thread;
  std::atomic<int> connections{0};
  std::atomic<int> ticks{0};
  std::function<bool(int toolPid)> maySpin;  // in place of the platform's answer, when set
};

TEST_F(BoardServerTest, SocketIsOwnerOnlyAndGoesWithTheServer) {
  Serve();
  struct stat st {};
  ASSERT_EQ(lstat("COM3", &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(Eventually([&] { return ticks.load() >= 3; }));  // the board's clock runs on
  StopServing();
  EXPECT_FALSE(fs::exists(fs::symlink_status("COM3")));
}

TEST_F(BoardServerTest, StaleSocketIsReplacedAnythingElseIsLeftAlone) {
  {
    // A socket that nobody accepts on, as a killed board leaves it.
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, "COM3");
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    close(fd);
  }
  Serve();
  ASSERT_EQ(PortOpen("COM3:9600,N,8,1"), 1);
  PortClose();

  // A second board on the same path finds the first one serving it and leaves it be.
  FakeBoard other;
  BoardServer second(other);
  std::string error;
  EXPECT_FALSE(second.Listen("COM3", error));
  EXPECT_NE(error.find("another board"), std::string::npos) << error;

  // A plain file or a link is not ours to remove.
  std::ofstream("COM4") << "notes";
  fs::create_symlink("/dev/null", "COM5");
  for (const char* path : {"COM4", "COM5"}) {
    BoardServer s(other);
    EXPECT_FALSE(s.Listen(path, error)) << path;
    EXPECT_NE(error.find("not a socket"), std::string::npos) << error;
  }
  EXPECT_TRUE(fs::is_regular_file("COM4"));
  EXPECT_TRUE(fs::is_symlink("COM5"));
}

TEST_F(BoardServerTest, LineCallsAndBytesActOnTheBoard) {
  Serve();
  ASSERT_EQ(PortOpen("COM3:19200,N,8,1"), 1);
  PortSetTimeouts(300);
  PortSetDtr(1);
  PortSetRts(1);
  PortSetTxd(1);
  board.cts = true;
  EXPECT_EQ(PortReadCts(), 1);
  board.cts = false;
  EXPECT_EQ(PortReadCts(), 0);
  // The CTS round trip has passed every earlier message: the lines stand as set.
  EXPECT_TRUE(board.dtr && board.rts && board.brk);
  PortSetTxd(0);
  for (int v : {0, 13, 255}) PortSendByte(v);
  PortPurge();
  EXPECT_EQ(PortReadCts(), 0);
  // Releasing the break has the board read CTS ahead, for the exchange's sample a phase later.
  EXPECT_EQ(board.Log(), "S19200 D1 R1 B1 C C B0 C W0 W13 W255 P C ");

  board.Queue({7, 0, 255});
  std::vector<int> got;
  for (int i = 0; i < 3; ++i) got.push_back(PortReadByte());
  EXPECT_EQ(got, (std::vector<int>{7, 0, 255}));
  PortSetTimeouts(20);
  EXPECT_EQ(PortReadByte(), -1);
}

TEST_F(BoardServerTest, OneToolAtATimeAndAClosedConnectionIsAnUnpluggedCable) {
  Serve();
  ASSERT_EQ(PortOpen("COM3:9600,N,8,1"), 1);
  PortSetDtr(1);
  PortSetRts(1);
  PortSetTxd(1);
  EXPECT_EQ(PortReadCts(), 0);
  // A second program's open fails while the first holds the board.
  EXPECT_EQ(platform::OpenBoardSocket("COM3"), nullptr);
  EXPECT_TRUE(board.dtr && board.rts && board.brk);

  board.ClearLog();
  PortClose();
  EXPECT_TRUE(Eventually([&] { return board.Log() == "D0 R0 B0 "; })) << board.Log();
  EXPECT_TRUE(!board.dtr && !board.rts && !board.brk);
  // Bytes the board sends with nobody on the line are lost, as on an unplugged cable.
  board.Queue({1, 2});
  EXPECT_TRUE(Eventually([&] { return board.InputCount() == 0; }));

  // The board stays, and the next tool gets it.
  ASSERT_EQ(PortOpen("COM3:9600,N,8,1"), 1);
  PortSetTimeouts(300);
  board.Queue({42});
  EXPECT_EQ(PortReadByte(), 42);
  EXPECT_EQ(connections.load(), 2);
}

TEST_F(BoardServerTest, ProtocolErrorEndsTheClientOnly) {
  Serve();
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, "COM3");
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  std::uint8_t hello = 0;
  ASSERT_EQ(recv(fd, &hello, 1, 0), 1);
  EXPECT_EQ(hello, 'h');
  // DTR on (op, eight bytes of time, level), then a byte that starts no message.
  const std::uint8_t bad[] = {'D', 0, 0, 0, 0, 0, 0, 0, 0, 1, 'x', 'R', 0, 0, 0, 0, 0, 0, 0, 0, 1};
  ASSERT_EQ(send(fd, bad, sizeof bad, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof bad));
  // The server closes the connection: the next read sees its end.
  std::uint8_t rest = 0;
  EXPECT_EQ(recv(fd, &rest, 1, 0), 0);
  close(fd);
  EXPECT_TRUE(Eventually([&] { return board.Log() == "D1 D0 R0 B0 "; })) << board.Log();

  ASSERT_EQ(PortOpen("COM3:9600,N,8,1"), 1);
  PortSetRts(1);
  EXPECT_EQ(PortReadCts(), 0);
  EXPECT_TRUE(board.rts);
}

// A tool from before never greets the board back and never hears of its adapter; a tool that
// greets it is told the model and the seed, before anything else.
TEST_F(BoardServerTest, TheBoardNamesItsAdapterOnlyToAToolThatGreetsIt) {
  namespace bp = board_protocol;
  std::atomic<int> greetings{0};
  // Serve(), with the greeting's answer set before the serving thread starts.
  server = std::make_unique<BoardServer>(board);
  server->onToolGreeting = [&greetings] {
    ++greetings;
    bp::Message answer{bp::Op::Adapter, std::uint8_t{5}};
    answer.seed = 77;
    return answer;
  };
  std::string error;
  ASSERT_TRUE(server->Listen("COM3", error)) << error;
  thread = std::thread([this] { server->Run(1.0, {}); });
  auto dial = [] {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, "COM3");
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    std::uint8_t hello = 0;
    EXPECT_EQ(recv(fd, &hello, 1, 0), 1);
    EXPECT_EQ(hello, 'h');
    return fd;
  };
  // DTR on, then a CTS query: the one answer is the level, with no adapter message before it.
  std::vector<std::uint8_t> old = bp::Encode({bp::Op::Dtr, true});
  const std::vector<std::uint8_t> query = bp::Encode({bp::Op::CtsQuery});
  old.insert(old.end(), query.begin(), query.end());
  int fd = dial();
  ASSERT_EQ(send(fd, old.data(), old.size(), MSG_NOSIGNAL), static_cast<ssize_t>(old.size()));
  std::uint8_t reply[16];
  EXPECT_EQ(recv(fd, reply, sizeof reply, 0), 2);
  EXPECT_EQ(reply[0], 'c');
  close(fd);
  ASSERT_TRUE(Eventually([&] { return board.Log().find("D0") != std::string::npos; }));

  fd = dial();
  const std::vector<std::uint8_t> hello = bp::Encode({bp::Op::Hello});
  ASSERT_EQ(send(fd, hello.data(), hello.size(), MSG_NOSIGNAL), 1);
  bp::Decoder decoder;
  std::vector<bp::Message> got;
  while (got.empty()) {
    const ssize_t n = recv(fd, reply, sizeof reply, 0);
    ASSERT_GT(n, 0);
    decoder.Feed(reply, static_cast<std::size_t>(n),
                 [&](const bp::Message& m) { got.push_back(m); });
  }
  EXPECT_EQ(got[0].op, bp::Op::Adapter);
  EXPECT_EQ(got[0].value, 5);
  EXPECT_EQ(got[0].seed, 77u);
  close(fd);
  EXPECT_EQ(greetings.load(), 1);
}

TEST_F(BoardServerTest, AServerThatWasKeptWaitingStillSeesTheToolsTiming) {
  Serve();
  board.server = server.get();
  board.stallOnDtrOffMs = 3;
  ASSERT_EQ(PortOpen("COM3:9600,N,8,1"), 1);
  // DTR off for 0.3 ms, shorter than the 1 ms that releases the chip's reset. The server
  // stalls 3 ms in the middle; the board must still see DTR off for the 0.3 ms the tool held
  // it, by the tool's own clock.
  PortSetDtr(0);
  WaitMs(0.3);
  PortSetDtr(1);
  EXPECT_EQ(PortReadCts(), 0);  // both messages have been handled
  std::vector<double> times = board.DtrTimes();
  ASSERT_EQ(times.size(), 2u);
  // Only a stop of the test's own thread can lengthen it; the server's 3 ms stall never does.
  EXPECT_GE(times[1] - times[0], 0.3);
  EXPECT_LT(times[1] - times[0], 0.3 + board.stallOnDtrOffMs);
}

TEST_F(BoardServerTest, AQuestionTheServerTookLateIsExcusedByNoMoreThanTheToolWaited) {
  Serve();
  board.server = server.get();
  ASSERT_EQ(PortOpen("COM3:9600,N,8,1"), 1);
  PortSetTxd(1);
  PortSetDtr(1);
  EXPECT_EQ(PortReadCts(), 0);  // the connection's delivery time is known from here on
  // A long stall in the DTR call, and a question the tool asks once the server has surely
  // taken that call (it wakes at least every millisecond): the question waits for the
  // server, and so does the tool, with DTR off.
  board.stallOnDtrOffMs = 10;
  board.ClearLog();
  PortSetDtr(0);
  WaitMs(5);
  PortSetTxd(0);  // SCK falls: the tool asks for MISO at once
  const double asked = ClockMs();
  EXPECT_EQ(PortReadCts(), 0);
  const double waitedMs = ClockMs() - asked;
  PortSetDtr(1);
  EXPECT_EQ(PortReadCts(), 0);
  const std::vector<double> excused = board.Excused();
  ASSERT_FALSE(excused.empty());
  EXPECT_GT(excused[0], 2.0);
  EXPECT_LE(excused[0], waitedMs) << "the board excuses no more than the tool waited for it";
}

TEST_F(BoardServerTest, CtsReadAheadAnswersTheSampleOnlyWhileTheBoardPromisesItHolds) {
  Serve();
  board.server = server.get();
  ASSERT_EQ(PortOpen("COM3:9600,N,8,1"), 1);
  PortSetTxd(1);
  const struct {
    double holdsForMs;  // what the board promises, from the moment it is asked
    double waitMs;      // how long the tool takes before it samples
    bool lineCallBetween;
    const char* log;  // the board's calls from releasing the break to the sample
  } cases[] = {
      {1e9, 0.15, false, "B0 C "},      // held: the ahead answer is the sample
      {-1, 0.15, false, "B0 C C "},     // a program drives CTS: asked again at the sample
      {1.0, 2.0, false, "B0 C C "},     // RES let go before the sample: asked again
      {1e9, 0.15, true, "B0 C D1 C "},  // a line call in between makes the answer stale
  };
  for (const auto& c : cases) {
    board.holdsForMs = c.holdsForMs;
    PortSetTxd(1);
    EXPECT_EQ(PortReadCts(), 0);
    board.ClearLog();
    board.cts = true;
    PortSetTxd(0);
    WaitMs(c.waitMs);
    if (c.lineCallBetween) PortSetDtr(1);
    EXPECT_EQ(PortReadCts(), 1) << c.log;
    EXPECT_EQ(board.Log(), c.log);
    board.cts = false;
  }
}

// A tool in a run moves DTR and the break every 0.15 ms and waits for CTS with DTR at a 1 bit:
// where it may, the server then never sleeps on its socket (a wake-up can take longer than the
// reset node's 1 ms hold), and once the lines are still it sleeps again. Where it may not (a
// tool of ordinary priority, too few processors) it sleeps as before. Without a tool it ticks
// at most a hundred times a second.
TEST_F(BoardServerTest, StaysAwakeWhileTheLinesMoveWhereItMayAndSleepsWhenTheyAreStill) {
  for (const bool allowed : {true, false}) {
    SCOPED_TRACE(allowed ? "spin allowed" : "spin refused");
    std::atomic<int> askedFor{-1};
    maySpin = [&, allowed](int toolPid) {
      askedFor = toolPid;
      return allowed;
    };
    Serve();
    const int ticksBefore = ticks.load();
    const double idleFrom = ClockMs();
    WaitMs(100);
    const int idleTicks = ticks.load() - ticksBefore;
    EXPECT_LE(idleTicks, (ClockMs() - idleFrom) / 10 + 2);
    EXPECT_EQ(askedFor.load(), -1) << "no tool, nothing to spin for";

    ASSERT_EQ(PortOpen("COM3:9600,N,8,1"), 1);
    PortSetTxd(1);
    PortSetDtr(1);
    EXPECT_EQ(PortReadCts(), 0);  // the server has taken both changes
    const std::uint64_t sleepsBefore = server->Sleeps();
    // 32 bits as the exchange shifts them: 0.15 ms phases, CTS sampled with DTR at the bit.
    for (int bit = 0; bit < 32; ++bit) {
      PortSetDtr(bit % 2);
      WaitMs(0.15);
      PortSetTxd(0);
      WaitMs(0.15);
      PortReadCts();
      PortSetTxd(1);
      WaitMs(0.15);
      PortSetDtr(1);
      WaitMs(0.15);
    }
    const std::uint64_t sleepsDuring = server->Sleeps() - sleepsBefore;
    EXPECT_EQ(askedFor.load(), static_cast<int>(getpid())) << "the tool as the socket names it";
    if (allowed) {
      EXPECT_EQ(sleepsDuring, 0u);
    } else {
      EXPECT_GT(sleepsDuring, 0u);
    }
    // The lines stand still: the server goes back to sleep.
    const std::uint64_t sleepsAfterRun = server->Sleeps();
    EXPECT_TRUE(Eventually([&] { return server->Sleeps() > sleepsAfterRun; }));
    PortClose();
    StopServing();
    maySpin = nullptr;
  }
}

}  // namespace
}  // namespace quobin::board
