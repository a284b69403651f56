// The Win32 backend on the COM ports that scripts/test-windows maps under Wine: COM2 leads to
// a pseudo-terminal whose far end (pty_peer.py) answers every byte b with 255 - b; COM3 to one
// whose adapter a test pulls out; COM1 and every other port lead to a path that does not exist.
// Time-outs are measured on the real performance counter.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "serial/clock.h"
#include "serial/device_control.h"
#include "serial/platform.h"
#include "serial/port.h"
#include "tests/windows/wine_ports.h"

namespace quobin {
namespace {

using ::testing::HasSubstr;
using wine::kMissingPort;
using wine::kPtyPort;
using wine::kPullablePort;

constexpr std::int32_t kAnswerTimeoutMs = 300;  // the peer answers within microseconds
constexpr double kArrivalLimitMs = 1000;

std::vector<int> ReadBytes(std::size_t n) {
  PortSetTimeouts(kAnswerTimeoutMs);
  std::vector<int> got;
  for (std::size_t i = 0; i < n; ++i) got.push_back(PortReadByte());
  return got;
}

class ComPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // On Windows itself COM1 and COM2 are whatever the machine has.
    if (!wine::UnderWine()) GTEST_SKIP() << "needs the Wine port mapping of scripts/test-windows";
    // Every port a test opens must lead to a path of the test script, never to a serial
    // port of the machine.
    for (const char* port : {kMissingPort, kPtyPort, kPullablePort, wine::kHighPort}) {
      const std::string target = wine::Mapping(port);
      ASSERT_FALSE(target.empty()) << port << " is not mapped; run scripts/test-windows";
      ASSERT_NE(target.rfind("/dev/", 0), 0u) << port << " maps to " << target;
    }
    SetDeviceResolver(nullptr);
    UseRealClock();
  }
  void TearDown() override {
    PortClose();
    UseVirtualClock();
  }
};

TEST_F(ComPortTest, MissingDeviceGivesZeroAndNoPort) {
  for (const char* settings : {"COM1:9600,N,8,1", "COM9:9600,N,8,1", "COM0:9600,N,8,1"}) {
    ASSERT_EQ(PortOpen("COM2:9600,N,8,1"), 1);
    EXPECT_EQ(PortOpen(settings), 0) << settings;
    EXPECT_EQ(PortDevice(), nullptr) << settings;  // the open port was closed first
    EXPECT_EQ(PortReadByte(), -1);
    EXPECT_EQ(PortInputCount(), 0u);
  }
}

TEST_F(ComPortTest, PtyPortOpensAndBytesPassBothWaysUnchanged) {
  ASSERT_EQ(PortOpen("COM2:9600,N,8,1"), 1);
  ASSERT_NE(PortDevice(), nullptr);
  EXPECT_EQ(PortDevice()->CurrentSettings(), (LineSettings{9600, 'N', 8, 1}));
  EXPECT_EQ(PortTimeoutConstant(), 10);
  // NUL, line ends, XON, XOFF, end-of-file and 255, and the bytes whose answers they are.
  const std::vector<int> sent = {0, 10, 13, 17, 19, 26, 255, 238, 236};
  for (int v : sent) PortSendByte(v);
  std::vector<int> expected;
  for (int v : sent) expected.push_back(255 - v);
  EXPECT_EQ(ReadBytes(sent.size()), expected);
  // Only the low eight bits go out: 300 is 44, -1 is 255.
  PortSendByte(300);
  PortSendByte(-1);
  EXPECT_EQ(ReadBytes(2), (std::vector<int>{255 - 44, 0}));
}

// Above COM9 the name reaches the port only as \\.\COMn: COM12 opens and carries bytes,
// the registry's SERIALCOMM lists it with its kernel device, and a name beyond COM256 is no
// port whatever the mapping.
TEST_F(ComPortTest, PortAboveCom9OpensAndIsListed) {
  ASSERT_EQ(PortOpen("COM12:9600,N,8,1"), 1);
  PortSendByte(20);
  EXPECT_EQ(ReadBytes(1), (std::vector<int>{235}));
  PortClose();
  bool listed = false;
  for (const platform::PortListing& port : platform::ListPorts({})) {
    if (port.number != 12) continue;
    listed = true;
    EXPECT_EQ(port.name, "COM12");
    EXPECT_EQ(port.reaches.rfind("\\Device\\Serial", 0), 0u) << port.reaches;
    EXPECT_EQ(platform::DescribeDevice("com12"), port.reaches);
    EXPECT_EQ(platform::DescribeAdapter("COM12", {}).driver, port.reaches);
  }
  EXPECT_TRUE(listed);
  EXPECT_EQ(platform::DescribeDevice("COM257"), platform::kNoSuchPortName);
  EXPECT_EQ(PortOpen("COM257:9600,N,8,1"), 0);
  EXPECT_EQ(platform::OpenDevice("COM257"), nullptr);
  EXPECT_EQ(LastPortOpenFailure().name, "COM257");
}

TEST_F(ComPortTest, ReadTimesOutAfterConstantPlusOneMs) {
  ASSERT_EQ(PortOpen("COM2:9600,N,8,1"), 1);
  for (int c : {2, 50}) {
    PortSetTimeouts(c);
    const double t0 = ClockMs();
    EXPECT_EQ(PortReadByte(), -1);
    const double waited = ClockMs() - t0;
    EXPECT_GE(waited, c + 1.0) << c;
    EXPECT_LT(waited, c + 1.0 + 40.0) << c;  // generous for a loaded machine
  }
}

TEST_F(ComPortTest, CountAndPurge) {
  ASSERT_EQ(PortOpen("COM2:9600,N,8,1"), 1);
  for (int v : {1, 2, 3}) PortSendByte(v);
  const double t0 = ClockMs();
  while (PortInputCount() < 3 && ClockMs() - t0 < kArrivalLimitMs) {
  }
  EXPECT_EQ(PortInputCount(), 3u);
  PortPurge();
  EXPECT_EQ(PortInputCount(), 0u);
  PortSetTimeouts(5);
  EXPECT_EQ(PortReadByte(), -1);  // the discarded answers do not come back
}

TEST_F(ComPortTest, LineCallsThePtyRefusesDoNoHarm) {
  ASSERT_EQ(PortOpen("COM2:9600,N,8,1"), 1);
  // A pty takes the break (Wine's break call succeeds on it): nothing refused yet.
  PortSetTxd(1);
  PortSetTxd(0);
  EXPECT_EQ(PortDevice()->LineCallError(), "");
  // It has no DTR, RTS or CTS: Wine refuses those calls (ERROR_NOT_SUPPORTED). The device
  // keeps the reason in words, the port module reports nothing, the port has not vanished and
  // goes on carrying bytes.
  for (int on : {1, 2, 0}) {
    PortSetDtr(on);
    PortSetRts(on);
    PortSetTxd(on);
  }
  EXPECT_EQ(PortReadCts(), 0);
  EXPECT_EQ(PortVanished(), 0);
  const std::string reason = PortDevice()->LineCallError();
  EXPECT_THAT(reason, HasSubstr("not supported"));
  EXPECT_EQ(reason.find_first_of("\r\n"), std::string::npos) << reason;
  PortSendByte(42);
  EXPECT_EQ(ReadBytes(1), (std::vector<int>{255 - 42}));
}

// Once the adapter behind COM3 is pulled out, the next call of any of these finds the device
// gone. (Wine lets a purge and a read of a hung-up tty pass, the read empty after its
// time-out, so the call after them tells.)
TEST_F(ComPortTest, PulledAdapterIsNoticedByTheNextCall) {
  const struct {
    const char* name;
    std::function<void()> call;
  } calls[] = {
      {"DTR", [] { PortSetDtr(1); }},    {"RTS", [] { PortSetRts(0); }},
      {"break", [] { PortSetTxd(1); }},  {"CTS", [] { PortReadCts(); }},
      {"send", [] { PortSendByte(7); }}, {"count", [] { PortInputCount(); }},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(PortOpen("COM3:9600,N,8,1"), 1);
    PortSetTimeouts(kAnswerTimeoutMs);
    ASSERT_TRUE(wine::PullAdapter(*PortDevice())) << "the pty peer of COM3 did not pull out";
    EXPECT_EQ(PortVanished(), 0);  // nothing has asked the port since
    c.call();
    EXPECT_EQ(PortVanished(), 1);
    // From then on every call fails at once: a read does not wait out its 301 ms.
    const double t0 = ClockMs();
    EXPECT_EQ(PortReadByte(), -1);
    EXPECT_EQ(PortInputCount(), 0u);
    EXPECT_EQ(PortReadCts(), 0);
    EXPECT_LT(ClockMs() - t0, 100.0);
    // The loss of the device is no refused line call.
    EXPECT_EQ(PortDevice()->LineCallError(), "");
  }
}

TEST_F(ComPortTest, LinesRefusedBeforeThePullStayTheReasonAndThePullIsStillSeen) {
  ASSERT_EQ(PortOpen("COM3:9600,N,8,1"), 1);
  PortSetDtr(1);  // refused: a pty has no DTR
  const std::string refused = PortDevice()->LineCallError();
  EXPECT_THAT(refused, HasSubstr("not supported"));
  ASSERT_TRUE(wine::PullAdapter(*PortDevice()));
  PortSetDtr(0);
  EXPECT_EQ(PortVanished(), 1);
  EXPECT_EQ(PortDevice()->LineCallError(), refused);
  // A new open reaches the adapter plugged in again.
  ASSERT_EQ(PortOpen("COM3:9600,N,8,1"), 1);
  PortSetDtr(1);
  EXPECT_EQ(PortVanished(), 0);
}

TEST_F(ComPortTest, DeviceControlStringsConfigureThePort) {
  struct Case {
    std::string settings;
    int result;
    LineSettings expected;
  };
  // Each open starts from a port at 4800 baud. A pty holds the baud rate and the stop bits;
  // it keeps 8 data bits and no parity whatever it is asked, so those are not checked here.
  const Case cases[] = {
      {"COM2:9600,N,8,1", 1, {9600, 'N', 8, 1}},
      {MakeDeviceControl(2, "1200"), 1, {1200, 'N', 8, 1}},
      {MakeDeviceControl(2, "115200"), 1, {115200, 'N', 8, 1}},
      {"COM12:300,N,8,1", 1, {300, 'N', 8, 1}},  // the name is "COM12", a pty as COM2
      {"COM2:2400,N,8,2", 1, {2400, 'N', 8, 2}},
      // Strings the parser refuses leave the port as it was, and the port accepts that.
      {MakeDeviceControl(2, ""), 1, {4800, 'N', 8, 1}},
      {MakeDeviceControl(2, "19x00"), 1, {4800, 'N', 8, 1}},
      {MakeDeviceControl(2, "-5"), 1, {4800, 'N', 8, 1}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(PortOpen("COM2:4800,N,8,1"), 1);
    EXPECT_EQ(PortOpen(c.settings), c.result) << c.settings;
    ASSERT_NE(PortDevice(), nullptr) << c.settings;
    EXPECT_EQ(PortDevice()->CurrentSettings(), c.expected) << c.settings;
  }
}

TEST_F(ComPortTest, OpenClearsFlowControlLeftByAnotherProgram) {
  // Another program leaves the port with XON/XOFF and hardware flow control on.
  HANDLE h =
      CreateFileA(kPtyPort, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  ASSERT_TRUE(GetCommState(h, &dcb));
  dcb.fOutX = dcb.fInX = dcb.fOutxCtsFlow = 1;
  dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
  ASSERT_TRUE(SetCommState(h, &dcb));
  ASSERT_TRUE(GetCommState(h, &dcb));
  ASSERT_TRUE(dcb.fOutX && dcb.fInX && dcb.fOutxCtsFlow);
  CloseHandle(h);

  ASSERT_EQ(PortOpen("COM2:9600,N,8,1"), 1);
  PortClose();
  h = CreateFileA(kPtyPort, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(GetCommState(h, &dcb));
  CloseHandle(h);
  EXPECT_TRUE(dcb.fBinary);
  EXPECT_FALSE(dcb.fOutX);
  EXPECT_FALSE(dcb.fInX);
  EXPECT_FALSE(dcb.fOutxCtsFlow);
  // DTR and RTS control cannot be read back here: with no modem lines to query, Wine reports
  // both as enabled whatever was set.
}

}  // namespace
}  // namespace quobin
