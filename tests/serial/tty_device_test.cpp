// The termios device on a pseudo-terminal: bytes pass both ways, time-outs hold on the real
// clock, line calls that a pty refuses do no harm, and the port is taken exclusively.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "serial/clock.h"
#include "serial/platform.h"
#include "serial/port.h"

namespace quobin {
namespace {

// The test holds the master end of a pseudo-terminal and the port opens the other end, so bytes
// sent by the port are read from master and bytes written to master arrive at the port.
class PtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    path = ptsname(master);
    UseRealClock();
    // The name is ignored: COM1 in the tests below leads to the pty at path.
    SetDeviceResolver([this](const std::string&) { return platform::OpenDevicePath(path); });
  }
  // The resolver holds this fixture's address, so it must go before the fixture does.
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
  // 10, 13, 17, 19 and 26 are characters that a terminal in its usual mode may translate or act
  // on; here they have to arrive as they are.
  for (int v : {0, 10, 13, 17, 19, 26, 255}) PortSendByte(v);
  unsigned char got[7] = {};
  std::size_t n = 0;
  // One read may return fewer than 7 bytes, so the rest is gathered in turn; the poll turns a lost
  // byte into a failure after a second instead of a hang.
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
  // Bytes written to master may take a moment to show at the port, so the count is polled, for
  // about a second at most.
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
  // The refused open closed and reopened the tty, which kept 19200 meanwhile because master stayed
  // open.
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
  // The same path opens once the port lets go, so the refusal above came from the hold.
  EXPECT_NE(platform::OpenDevicePath(path), nullptr);
}

}  // namespace
}  // namespace quobin
