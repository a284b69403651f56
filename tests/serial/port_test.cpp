/*
 * Checks the port functions against a recording board in place of a real device, on a virtual
 * clock. The functions share one open port between calls, so a test opens it with a settings
 * string, acts through further calls, then reads what the board holds: settings, line states, sent
 * bytes, or a trace of operations in order. Opening closes an earlier port first, and the fixture
 * closes the last one when a test ends.
 */
#include "serial/port.h"

#include <gtest/gtest.h>

#include "serial/clock.h"
#include "serial/device_control.h"
#include "serial/recording_device.h"

namespace quobin {
namespace {

class PortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseVirtualClock();
    board = InstallRecordingBoard();
  }
  void TearDown() override {
    PortClose();
    SetDeviceResolver(nullptr);
  }
  std::shared_ptr<RecordingBoard> board;
};

TEST_F(PortTest, OpenConfiguresLinesOffAndTimeoutTen) {
  // The lines start on, so the checks below show that opening switches them off.
  board->dtr = board->rts = board->txdBreak = true;
  EXPECT_EQ(PortOpen("COM1:9600,N,8,1"), 1);
  EXPECT_EQ(board->lastOpenedName, "COM1");
  EXPECT_EQ(board->settings, (LineSettings{9600, 'N', 8, 1}));
  EXPECT_FALSE(board->dtr);
  EXPECT_FALSE(board->rts);
  EXPECT_FALSE(board->txdBreak);
  EXPECT_EQ(board->timeoutConstant, 10u);
  EXPECT_EQ(PortTimeoutConstant(), 10);
}

// What every program does to start with a port: COMn at 9600 baud, 8 data bits, no parity, 1
// stop bit; the time-out constant 300 ms; RTS on, the board powered. The time-out and RTS
// follow also when the port refused its settings, and act on nothing when it did not open.
TEST_F(PortTest, DefaultOpenSequence) {
  const std::initializer_list<LineOp> ops = {LineOp::Open,     LineOp::Close, LineOp::Configure,
                                             LineOp::Timeouts, LineOp::Dtr,   LineOp::Rts};
  EXPECT_EQ(PortOpenDefault(4), 1);
  EXPECT_EQ(board->lastOpenedName, "COM4");
  EXPECT_EQ(board->settings, (LineSettings{9600, 'N', 8, 1}));
  // The 10 comes from the open itself, as in the test above; the default sequence then sets 300
  // over it.
  EXPECT_EQ(board->Trace(ops), "open:1 config:1 timeouts:10 timeouts:300 rts:1");
  EXPECT_EQ(PortTimeoutConstant(), 300);
  EXPECT_TRUE(board->rts);
  EXPECT_FALSE(board->dtr);

  board->ClearLog();
  board->accepts = [](const LineSettings&) { return false; };
  EXPECT_EQ(PortOpenDefault(2), 0);
  // The close is of COM4, still open from the first call. ClearLog empties the log but not the
  // count, hence open:2.
  EXPECT_EQ(board->Trace(ops), "close:0 open:2 config:0 timeouts:10 timeouts:300 rts:1");

  board->ClearLog();
  board->accepts = nullptr;
  EXPECT_EQ(PortOpenDefault(5, RtsAfterOpen::kOff), 1);
  // kOff sends no RTS operation at all. The line, on since the second open, is off again because
  // closing and reopening cleared it.
  EXPECT_EQ(board->Trace(ops), "close:0 open:3 config:1 timeouts:10 timeouts:300");
  EXPECT_FALSE(board->rts);

  board->ClearLog();
  board->exists = [](const std::string&) { return false; };
  EXPECT_EQ(PortOpenDefault(6), 0);
  EXPECT_EQ(PortDevice(), nullptr);
  EXPECT_EQ(board->Trace(ops), "close:0");
}

TEST_F(PortTest, DeviceNameIsWhatComesBeforeTheColon) {
  struct Case {
    const char* settings;
    const char* device;
    long baud;
    int result;
  };
  const Case cases[] = {
      {"COM12:9600,N,8,1", "COM12", 9600, 1},
      {"COM256:1200,N,8,1", "COM256", 1200, 1},
      {"COM3:1200,N,8,1", "COM3", 1200, 1},
      {"COM3:19200,N,8,1", "COM3", 19200, 1},
      {"com3", "com3", 1200, 1},  // nothing to parse: the port keeps what it had
  };
  for (const Case& c : cases) {
    // Set afresh for each case: otherwise com3, which carries no settings, would keep the 19200 of
    // the case before it instead of 1200.
    board->settings = {1200, 'N', 8, 1};
    EXPECT_EQ(PortOpen(c.settings), c.result) << c.settings;
    EXPECT_EQ(board->lastOpenedName, c.device) << c.settings;
    EXPECT_EQ(board->settings.baud, c.baud) << c.settings;
  }
}

// A name that names no port is never handed to a resolver, and the failed open names it.
TEST_F(PortTest, NameThatNamesNoPortOpensNothing) {
  // In turn: a number above 256, a letter, no number, a leading zero, and zero.
  for (const char* settings : {"COM257:9600,N,8,1", "COMx", "COM:9600,N,8,1", "COM03:9600,N,8,1",
                               "COM0:9600,N,8,1"}) {
    board->openCount = 0;
    EXPECT_EQ(PortOpen(settings), 0) << settings;
    EXPECT_EQ(PortDevice(), nullptr) << settings;
    EXPECT_EQ(board->openCount, 0) << settings;
    EXPECT_EQ(LastPortOpenFailure().name, DeviceNameOf(settings)) << settings;
  }
}

TEST_F(PortTest, RefusedSettingsGiveZeroButPortStaysOpenWithOldSettings) {
  board->settings = {9600, 'N', 8, 1};
  // Zero does not mean closed here: a caller has to ask PortDevice to tell refused settings from a
  // port that did not open.
  EXPECT_EQ(PortOpen("COM3:1,N,8,1"), 0);
  ASSERT_NE(PortDevice(), nullptr);
  EXPECT_EQ(board->settings.baud, 9600);
  PortSendByte(65);
  EXPECT_EQ(board->Sent(), std::vector<std::uint8_t>{65});
  EXPECT_EQ(board->timeoutConstant, 10u);
}

TEST_F(PortTest, AbsentDeviceLeavesNoPort) {
  board->exists = [](const std::string& name) { return name == "COM2"; };
  ASSERT_EQ(PortOpen("COM2:9600,N,8,1"), 1);
  EXPECT_EQ(PortOpen("COM0:9600,N,8,1"), 0);  // closes COM2 first
  EXPECT_EQ(PortDevice(), nullptr);
  // No open:2 follows: COM2 is given up although the new name fails, and is not reopened.
  EXPECT_EQ(board->Trace({LineOp::Open, LineOp::Close}), "open:1 close:0");
}

TEST_F(PortTest, ReopenClosesFirst) {
  ASSERT_EQ(PortOpen("COM3:9600,N,8,1"), 1);
  ASSERT_EQ(PortOpen("COM3:19200,N,8,1"), 1);
  EXPECT_EQ(board->Trace({LineOp::Open, LineOp::Close}), "open:1 close:0 open:2");
  EXPECT_EQ(board->settings.baud, 19200);
}

TEST_F(PortTest, SendSendsLowEightBits) {
  ASSERT_EQ(PortOpen("COM3:9600,N,8,1"), 1);
  // 300 is 256 + 44 and goes out as 44; -1 goes out as 255. 17 and 19, XON and XOFF, pass as plain
  // data.
  for (int v : {300, -1, 0, 17, 19, 255}) PortSendByte(v);
  EXPECT_EQ(board->Sent(), (std::vector<std::uint8_t>{44, 255, 0, 17, 19, 255}));
}

TEST_F(PortTest, LineValuesOtherThanZeroAreOn) {
  ASSERT_EQ(PortOpen("COM3:9600,N,8,1"), 1);
  board->ClearLog();
  PortSetDtr(2);
  PortSetDtr(0);
  PortSetRts(-7);
  PortSetRts(0);
  PortSetTxd(1);
  PortSetTxd(0);
  EXPECT_EQ(board->Trace({LineOp::Dtr, LineOp::Rts, LineOp::Txd}),
            "dtr:1 dtr:0 rts:1 rts:0 txd:1 txd:0");
}

TEST_F(PortTest, ReadReturnsWaitingByteAtOnceOrMinusOneAfterTimeout) {
  ASSERT_EQ(PortOpen("COM3:9600,N,8,1"), 1);
  // A wait lasts the constant plus 1 ms, so 300 gives 301. A received 0 is returned as 0; only -1
  // tells a time-out from data.
  PortSetTimeouts(300);
  board->Receive({0, 17, 19});
  double t0 = ClockMs();
  EXPECT_EQ(PortReadByte(), 0);
  EXPECT_EQ(PortReadByte(), 17);
  EXPECT_EQ(PortReadByte(), 19);
  EXPECT_LT(ClockMs() - t0, 1.0);
  t0 = ClockMs();
  EXPECT_EQ(PortReadByte(), -1);
  double waited = ClockMs() - t0;
  EXPECT_GE(waited, 301.0);
  EXPECT_LT(waited, 302.0);
}

TEST_F(PortTest, PurgeDiscardsReceivedBytes) {
  ASSERT_EQ(PortOpen("COM3:9600,N,8,1"), 1);
  board->Receive({1, 2, 3});
  EXPECT_EQ(PortInputCount(), 3u);
  PortPurge();
  EXPECT_EQ(PortInputCount(), 0u);
  board->ReceiveAt(ClockMs() + 5, {9});
  EXPECT_EQ(PortReadByte(), 9);  // waits for the new byte, within the 11 ms time-out
}

TEST_F(PortTest, NothingHappensWithNoPortOpen) {
  PortClose();
  PortSendByte(1);
  PortSetDtr(1);
  PortSetRts(1);
  PortSetTxd(1);
  PortPurge();
  PortSetTimeouts(300);
  double t0 = ClockMs();
  EXPECT_EQ(PortReadByte(), -1);
  // With no port the read gives up at once rather than waiting out a time-out.
  EXPECT_LT(ClockMs() - t0, 1.0);
  EXPECT_EQ(PortInputCount(), 0u);
  EXPECT_EQ(PortReadCts(), 0);
  EXPECT_TRUE(board->events.empty());
}

TEST_F(PortTest, CtsSampledAtTheCall) {
  ASSERT_EQ(PortOpen("COM3:9600,N,8,1"), 1);
  // Each call uses up one reading, so a remembered CTS value would fail at the second.
  board->ctsReadings = {true, false, true};
  EXPECT_EQ(PortReadCts(), 1);
  EXPECT_EQ(PortReadCts(), 0);
  EXPECT_EQ(PortReadCts(), 1);
}

}  // namespace
}  // namespace quobin
