// The tool's side of the adapter models on the virtual clock: each line call blocks for a time
// drawn within the model's figures and reaches the port behind it at the model's share of the
// call; the drivers' own answers (CTS always on, a refused break, a faked break's clear, RTS
// kept for the next DTR call). The port behind is the recording device, whose log times are
// the moments the calls reached it.
#include "link/adapter_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "serial/clock.h"
#include "serial/recording_device.h"

namespace quobin {
namespace {

using adapter::BreakHandling;
using adapter::CtsReport;

// The virtual clock moves 1 us a reading; a measured call holds a few readings of its own.
constexpr double kReadingsMs = 0.005;
constexpr int kCalls = 40;

class AdapterDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseVirtualClock();
    board = std::make_shared<RecordingBoard>();
  }
  std::unique_ptr<SerialDevice> Behind(const adapter::Model& model, std::uint64_t seed = 1) {
    return BehindAdapter(model, seed, std::make_unique<RecordingDevice>(board));
  }
  // How long `call` blocked, and when within it the recording device took it (-1: never).
  template <typename Call>
  std::pair<double, double> Time(Call call) {
    const std::size_t before = board->events.size();
    const double start = ClockMs();
    call();
    const double took = ClockMs() - start;
    const double reached =
        board->events.size() > before ? board->events[before].timeMs - start : -1;
    return {took, reached};
  }

  std::shared_ptr<RecordingBoard> board;
};

const adapter::Model& Named(const char* name) {
  const adapter::Model* m = adapter::FindModel(name);
  EXPECT_NE(m, nullptr) << name;
  return m ? *m : adapter::NativeModel();
}

// Every model's line calls and CTS reads, against its own figures: each call within its
// bounds, the bounds' spread used (drawn times, not one figure), the port reached at the
// model's share of the call.
TEST_F(AdapterDeviceTest, EachCallTakesTheModelsTimeAndActsWhereItSays) {
  struct Case {
    const char* name;
    double lineFromMs, lineToMs;  // DTR and break (and RTS where it is not kept)
    double ctsFromMs, ctsToMs;    // a CTS read that asks the port
  };
  const std::vector<Case> cases = {
      {"native", 0, 0, 0, 0},
      {"ft232h", 0.15, 0.3, 0.15, 0.3},
      {"ft232r", 0.5, 1.0, 0.5, 1.0},
      {"cp2102", 0.5, 1.0, 0.5, 1.0},
      {"pl2303", 0.5, 1.0, 0, 0},
      {"ch340", 0.5, 1.0, 0, 0},
      {"ch340-nobreak", 0.5, 1.0, 0, 0},
      {"usbser", 0.5, 1.0, 0.5, 1.0},
      {"cdc-acm", 0.5, 1.0, 0, 0},
  };
  ASSERT_EQ(cases.size(), adapter::Models().size());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const adapter::Model& model = Named(c.name);
    auto device = Behind(model);
    board->ctsConstant = true;
    double shortest = 1e9, longest = 0;
    for (int i = 0; i < kCalls; ++i) {
      const auto [took, reached] = Time([&] { device->SetDtr(i % 2 == 0); });
      EXPECT_GE(took, c.lineFromMs);
      EXPECT_LE(took, c.lineToMs + kReadingsMs);
      EXPECT_NEAR(reached, took * model.actsAtShare, kReadingsMs);
      shortest = std::min(shortest, took);
      longest = std::max(longest, took);
    }
    // Drawn evenly: forty draws spread over most of the range.
    EXPECT_GE(longest - shortest, 0.6 * (c.lineToMs - c.lineFromMs));
    for (int i = 0; i < kCalls; ++i) {
      bool level = false;
      const auto [took, reached] = Time([&] { level = device->ReadCts(); });
      EXPECT_TRUE(level);
      EXPECT_GE(took, c.ctsFromMs);
      EXPECT_LE(took, c.ctsToMs + kReadingsMs);
      if (model.cts == CtsReport::kAlwaysOn) {
        EXPECT_EQ(reached, -1);  // the driver answers on its own
      } else {
        EXPECT_NEAR(reached, took * model.actsAtShare, kReadingsMs);
      }
    }
  }
}

TEST_F(AdapterDeviceTest, TheSeedRepeatsTheCallTimes) {
  auto times = [&](std::uint64_t seed) {
    auto device = Behind(Named("ft232r"), seed);
    std::vector<double> took;
    for (int i = 0; i < kCalls; ++i) took.push_back(Time([&] { device->SetBreak(i % 2); }).first);
    return took;
  };
  const std::vector<double> first = times(42);
  // The virtual clock's readings make equal times equal to the reading.
  const std::vector<double> again = times(42);
  ASSERT_EQ(first.size(), again.size());
  for (std::size_t i = 0; i < first.size(); ++i) EXPECT_NEAR(first[i], again[i], kReadingsMs);
  const std::vector<double> other = times(43);
  int differing = 0;
  for (std::size_t i = 0; i < first.size(); ++i) differing += std::abs(first[i] - other[i]) > 0.01;
  EXPECT_GT(differing, kCalls / 2);
}

// What each model does with a break: passed on as a request, refused by the driver, or faked
// with a NUL whose clear waits for it.
TEST_F(AdapterDeviceTest, BreakCallsAsEachDriverTakesThem) {
  for (const adapter::Model& model : adapter::Models()) {
    SCOPED_TRACE(std::string(model.name));
    board->ClearLog();
    board->txdBreak = false;
    auto device = Behind(model);
    const auto [setMs, setReached] = Time([&] { device->SetBreak(true); });
    const auto [clearMs, clearReached] = Time([&] { device->SetBreak(false); });
    switch (model.breaks) {
      case BreakHandling::kDriven:
        EXPECT_GE(setMs, model.lineCall.fromMs);
        EXPECT_LE(setMs, model.lineCall.toMs + kReadingsMs);
        EXPECT_EQ(board->Trace({LineOp::Txd}), "txd:1 txd:0");
        EXPECT_EQ(device->LineCallError(), "");
        break;
      case BreakHandling::kRefused:
        EXPECT_LT(setMs, kReadingsMs);  // refused before any request
        EXPECT_LT(clearMs, kReadingsMs);
        EXPECT_EQ(board->Trace({LineOp::Txd}), "");
        EXPECT_EQ(device->LineCallError(), "Operation not supported");
        break;
      case BreakHandling::kFaked:
        EXPECT_LT(setMs, kReadingsMs);  // the set only starts the NUL
        EXPECT_NEAR(setReached, 0, kReadingsMs);
        // The clear waits for the NUL's 11 bit times at 46 baud, then puts the rate back.
        EXPECT_GE(clearMs, 239.1 - setMs);
        EXPECT_LE(clearMs, 239.2 + model.lineCall.toMs);
        EXPECT_GE(clearReached, 239.1 - setMs);
        EXPECT_EQ(board->Trace({LineOp::Txd}), "txd:1 txd:0");
        break;
    }
  }
  // A clear long after the faked break's set waits no more than its own request.
  auto device = Behind(Named("ch340-nobreak"));
  device->SetBreak(true);
  WaitMs(300);
  EXPECT_LE(Time([&] { device->SetBreak(false); }).first, 1.0 + kReadingsMs);
}

// usbser.sys: the RTS call returns at once and changes nothing; the next DTR call, even one
// that keeps DTR's level, carries it.
TEST_F(AdapterDeviceTest, UsbserAppliesRtsOnlyWithTheNextDtrCall) {
  auto device = Behind(Named("usbser"));
  device->SetDtr(true);
  board->ClearLog();
  const auto [rtsMs, rtsReached] = Time([&] { device->SetRts(true); });
  EXPECT_LT(rtsMs, kReadingsMs);
  EXPECT_EQ(rtsReached, -1);
  EXPECT_FALSE(board->rts);
  device->SetBreak(true);
  EXPECT_FALSE(board->rts);  // a break call does not carry it
  device->SetDtr(true);      // the same level
  EXPECT_TRUE(board->rts);
  device->SetRts(false);
  device->SetDtr(false);
  device->SetDtr(true);
  EXPECT_EQ(board->Trace({LineOp::Dtr, LineOp::Rts}), "rts:1 dtr:1 rts:0 dtr:0 dtr:1");
  // Both reach the port at one moment, in the one request.
  const auto& e = board->events;
  EXPECT_NEAR(e[e.size() - 3].timeMs, e[e.size() - 2].timeMs, kReadingsMs);
}

TEST_F(AdapterDeviceTest, BytesAndEverythingButTheLineCallsPassStraightThrough) {
  auto device = Behind(Named("ft232r"));
  board->Receive({7});
  const double start = ClockMs();
  device->SendByte(0x41);
  EXPECT_EQ(device->InputCount(), 1u);
  EXPECT_EQ(device->ReadByte(), 7);
  EXPECT_LT(ClockMs() - start, 0.1);
  EXPECT_EQ(board->Sent(), std::vector<std::uint8_t>{0x41});
}

}  // namespace
}  // namespace quobin
