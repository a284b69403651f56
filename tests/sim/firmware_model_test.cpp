// The interface firmware model on its own: command bytes fed straight into Receive with their
// times, replies compared byte for byte and against the tool's waits.
#include "sim/firmware_model.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace quobin::sim {
namespace {

using Fw = FirmwareModel;

constexpr double kGapMs = 10;  // between the bytes a harness sends, like the tool's 5 ms waits

// Sends `bytes` one every kGapMs from `fromMs` on; returns the replies.
std::vector<TimedByte> Send(Fw& fw, const std::vector<std::uint8_t>& bytes, double fromMs = 10) {
  std::vector<TimedByte> replies;
  double t = fromMs;
  for (std::uint8_t b : bytes) {
    fw.Advance(t);
    fw.Receive(b, t, replies);
    t += kGapMs;
  }
  return replies;
}

std::vector<int> Values(const std::vector<TimedByte>& replies) {
  std::vector<int> values;
  for (const TimedByte& r : replies) values.push_back(r.value);
  return values;
}

struct CommandCase {
  std::string name;
  std::function<void(Fw&)> setup;  // after Start(0), before the bytes
  std::vector<std::uint8_t> bytes;
  std::vector<int> reply;
};

// Pin byte after reset: PB0 and PB2 pulled up, PB1 the UART's idle-high output, PB3 and PB4
// read their pull-up: 0b11111.
const std::vector<CommandCase> kCommandCases = {
    {"PinsAfterReset", nullptr, {32}, {31}},
    {"S1PullsPb0Low", [](Fw& fw) { fw.SetButton(Fw::Button::S1, true); }, {32}, {30}},
    {"S2PullsPb2Low", [](Fw& fw) { fw.SetButton(Fw::Button::S2, true); }, {32}, {27}},
    {"OutputsDriveLow", nullptr, {17, 25, 32}, {6}},
    {"OutputsDriveHigh", nullptr, {17, 25, 16, 25, 32}, {31}},
    {"OnlyPb3Driven", nullptr, {17, 25, 16, 8, 32}, {14}},
    {"MaskBitsBeyond034Ignored", nullptr, {17, 0xE6, 16, 0xE6, 32}, {31}},
    {"InputLevelSetLow", [](Fw& fw) { fw.SetInputLevel(4, false); }, {32}, {15}},
    {"OutputWinsOverInputLevel",
     [](Fw& fw) { fw.SetInputLevel(3, false); },
     {17, 8, 16, 8, 32},
     {31}},
    {"OutputWinsOverButton",
     [](Fw& fw) { fw.SetButton(Fw::Button::S1, true); },
     {17, 1, 16, 1, 32},
     {31}},
    {"ReleasedPinReadsPullUp",
     [](Fw& fw) {
       fw.SetInputLevel(4, false);
       fw.ReleasePin(4);
     },
     {32},
     {31}},
    {"Adc2HalfSupply", [](Fw& fw) { fw.SetAdcVoltage(2, 2.5); }, {56}, {2, 0}},
    {"Adc2OneVolt", [](Fw& fw) { fw.SetAdcVoltage(2, 1.0); }, {56}, {0, 204}},
    {"Adc3FullSupplySaturates", [](Fw& fw) { fw.SetAdcVoltage(3, 5.0); }, {57}, {3, 255}},
    {"Adc3Zero", [](Fw& fw) { fw.SetAdcVoltage(3, 0.0); }, {57}, {0, 0}},
    {"AdcClampsAboveSupply", [](Fw& fw) { fw.SetAdcVoltage(2, 7.0); }, {56}, {3, 255}},
    {"AdcOpenInputReadsPullUp", nullptr, {56, 57}, {3, 255, 3, 255}},
    {"AdcChannelsAreDistinct",
     [](Fw& fw) {
       fw.SetAdcVoltage(2, 1.0);
       fw.SetAdcVoltage(3, 4.0);
     },
     {56, 57},
     {0, 204, 3, 51}},
    {"AdcPinDrivenLowReadsItself", [](Fw& fw) { fw.SetAdcVoltage(2, 3.0); }, {17, 16, 56}, {0, 0}},
    {"AdcPinDrivenHighReadsItself",
     [](Fw& fw) { fw.SetAdcVoltage(3, 1.0); },
     {17, 8, 16, 8, 57},
     {3, 255}},
    {"LowVoltageReadsLowDigitally", [](Fw& fw) { fw.SetAdcVoltage(3, 1.0); }, {32}, {23}},
    {"PwmFullOnDrivesHighDespitePortb", nullptr, {17, 1, 64, 255, 18, 32}, {31}},
    {"PwmZeroDrivesLow", nullptr, {17, 1, 16, 1, 64, 0, 18, 32}, {30}},
    {"PwmWithoutDirectionLeavesPinInput", nullptr, {64, 0, 18, 32}, {31}},
    {"UnknownBytesIgnored", nullptr, {0, 1, 15, 19, 33, 55, 58, 63, 65, 99, 102, 254, 32}, {31}},
    {"ValueByteTakenEvenWhenItIsACommand", nullptr, {16, 32, 32}, {31}},
    {"PwmValueMayLookLikeACapture", nullptr, {64, 100, 32}, {31}},
    {"DirectionValueMayLookLikeACalibration", nullptr, {17, 255, 32}, {6}},
};

class CommandTable : public testing::TestWithParam<CommandCase> {};

TEST_P(CommandTable, RepliesAsTheFirmwareWould) {
  const CommandCase& c = GetParam();
  Fw fw;
  fw.Start(0);
  if (c.setup) c.setup(fw);
  EXPECT_EQ(Values(Send(fw, c.bytes)), c.reply);
}

INSTANTIATE_TEST_SUITE_P(Commands, CommandTable, testing::ValuesIn(kCommandCases),
                         [](const testing::TestParamInfo<CommandCase>& info) {
                           return info.param.name;
                         });

TEST(FirmwareModel, RegistersFollowTheCommandsAndResetOnStart) {
  Fw fw;
  fw.Start(0);
  EXPECT_EQ(fw.Portb(), Fw::kUartTxPin);
  EXPECT_EQ(fw.Ddrb(), Fw::kUartTxPin);
  Send(fw, {17, 0xFF, 16, 0x08, 64, 77, 18});
  EXPECT_EQ(fw.Ddrb(), 0x1B);
  EXPECT_EQ(fw.Portb(), 0x0A);
  EXPECT_TRUE(fw.PwmOn());
  EXPECT_EQ(fw.PwmValue(), 77);
  EXPECT_EQ(fw.OutputDirections(), 0x1B);
  EXPECT_TRUE(fw.Led1Lit());  // PB1, the UART's idle level
  EXPECT_TRUE(fw.Led2Lit());  // PB3 driven high
  fw.Stop(200);
  EXPECT_EQ(fw.OutputDirections(), 0);
  EXPECT_EQ(fw.OutputLevels(), 0);
  EXPECT_FALSE(fw.Led1Lit());
  fw.Start(300);
  EXPECT_EQ(fw.Ddrb(), Fw::kUartTxPin);
  EXPECT_EQ(fw.Portb(), Fw::kUartTxPin);
  EXPECT_FALSE(fw.PwmOn());
  EXPECT_EQ(fw.PwmValue(), 0);
  EXPECT_FALSE(fw.Led2Lit());
}

TEST(FirmwareModel, StoppedChipAnswersNothingAndForgetsAHalfCommand) {
  Fw fw;
  EXPECT_TRUE(Send(fw, {32, 56, 100}).empty());  // never started
  fw.Start(0);
  Send(fw, {16}, 10);
  fw.Stop(15);
  EXPECT_TRUE(Send(fw, {32}, 20).empty());
  fw.Start(30);
  // Without the stop, 17 would be the port value; after it, 17 is a command again.
  EXPECT_EQ(Values(Send(fw, {17, 25, 32}, 40)), (std::vector<int>{6}));

  Fw plain;
  plain.Start(0);
  EXPECT_EQ(Values(Send(plain, {16, 17, 25, 32})), (std::vector<int>{31}));
}

TEST(FirmwareModel, StopDuringCalibrationDiscardsIt) {
  Fw fw;
  fw.Start(0);
  Send(fw, {255, 0, 0, 0, 0, 0});
  fw.Stop(100);
  fw.Start(200);
  EXPECT_EQ(Values(Send(fw, {32}, 210)), (std::vector<int>{31}));
  EXPECT_FALSE(fw.LastCalibration());
  EXPECT_EQ(fw.CalibrationRuns(), 0);
  EXPECT_EQ(fw.Osccal(), Fw::kFactoryOsccal);
}

struct TimingCase {
  std::uint8_t command;
  std::size_t bytes;
  double maxStartMs;  // the first reply byte starts within this after the command
};

TEST(FirmwareModel, RepliesStartWithinTheToolsWaitsAndFollowAtTheByteTime) {
  const TimingCase cases[] = {{32, 1, 3}, {56, 2, 3}, {57, 2, 3}, {100, 61, 200}, {101, 62, 20}};
  for (const TimingCase& c : cases) {
    Fw fw;
    fw.Start(0);
    std::vector<TimedByte> replies;
    fw.Receive(c.command, 50, replies);
    ASSERT_EQ(replies.size(), c.bytes) << int(c.command);
    EXPECT_GT(replies[0].timeMs, 50) << int(c.command);
    EXPECT_LE(replies[0].timeMs, 50 + c.maxStartMs) << int(c.command);
    for (std::size_t i = 1; i < replies.size(); ++i)
      EXPECT_NEAR(replies[i].timeMs - replies[i - 1].timeMs, Fw::kUartByteMs, 1e-9);
  }
}

TEST(FirmwareModel, ACommandDuringACaptureIsTakenAfterIt) {
  Fw fw;
  fw.Start(0);
  std::vector<TimedByte> replies;
  fw.Receive(100, 50, replies);
  fw.Receive(32, 51, replies);
  ASSERT_EQ(replies.size(), 62u);
  EXPECT_EQ(replies[61].value, 31);
  EXPECT_GE(replies[61].timeMs, replies[60].timeMs + Fw::kUartByteMs);
}

TEST(FirmwareModel, ChannelBIsATriangleLockedToReset) {
  Fw fw;
  fw.Start(0);
  std::vector<TimedByte> replies;
  // Taken at 99.8 ms, sampled from 100 ms on, every 0.5 ms: a whole number of 10 ms periods
  // after reset, so the triangle starts at 0 V.
  fw.Receive(101, 100 - Fw::kCommandLatencyMs, replies);
  ASSERT_EQ(replies.size(), 62u);
  std::vector<int> b;
  for (std::size_t i = 1; i < replies.size(); i += 2) b.push_back(replies[i].value);
  // 5 V in 5 ms: 25.6 steps per sample, the top clipped to 255.
  const std::vector<int> expected = {0,   25,  51,  76,  102, 128, 153, 179, 204, 230, 255,
                                     230, 204, 179, 153, 128, 102, 76,  51,  25,  0,   25,
                                     51,  76,  102, 128, 153, 179, 204, 230, 255};
  EXPECT_EQ(b, expected);
  // Channel A: PB0 has been an input on its pull-up all along, the filter sits at VCC.
  for (std::size_t i = 0; i < replies.size(); i += 2) EXPECT_EQ(replies[i].value, 255) << i;
  // A new reset moves the phase with it.
  fw.Stop(200);
  fw.Start(202.5);
  EXPECT_EQ(fw.ChannelBSample(202.5), 0);
  EXPECT_EQ(fw.ChannelBSample(207.5), 255);
}

TEST(FirmwareModel, ChannelAIsPb0ThroughTheRcFilter) {
  Fw fw;
  fw.Start(0);
  Send(fw, {17, 1});  // PB0 drives low from 20.2 ms: the filter falls to 0 V within 2 s
  std::vector<TimedByte> replies;
  fw.Receive(16, 1990, replies);
  fw.Receive(1, 2000 - Fw::kCommandLatencyMs, replies);  // PB0 high at 2000 ms
  // One time constant (47 ms) after the step, sampled every 0.5 ms.
  fw.Receive(100, 2047 - Fw::kCommandLatencyMs, replies);
  ASSERT_EQ(replies.size(), 61u);
  // 256 x (1 - e^-x) for x = 1, 47.5 / 47, 62 / 47, 77 / 47.
  EXPECT_EQ(replies[0].value, 161);
  EXPECT_EQ(replies[1].value, 162);
  EXPECT_EQ(replies[30].value, 187);
  EXPECT_EQ(replies[60].value, 206);
  for (std::size_t i = 1; i < replies.size(); ++i)
    EXPECT_GE(replies[i].value, replies[i - 1].value) << i;
}

TEST(FirmwareModel, ChannelASettlesOnThePwmMean) {
  Fw fw;
  fw.Start(0);
  Send(fw, {17, 1, 64, 128, 18});
  std::vector<TimedByte> replies;
  fw.Receive(101, 3000, replies);
  ASSERT_EQ(replies.size(), 62u);
  // 128 / 255 of VCC: 2.51 V, the 8-bit reading floor(128.5).
  for (std::size_t i = 0; i < replies.size(); i += 2) EXPECT_EQ(replies[i].value, 128) << i;
  // The pin itself toggles at 2353 Hz: high while Timer0 counts below 128, the first and
  // the last 128 cycles of each 510-cycle period.
  const double pwmStart = 50 + Fw::kCommandLatencyMs;
  const double cycleMs = 1000 / Fw::kCpuHz;
  EXPECT_EQ(fw.PinVolts(0, pwmStart + 100 * cycleMs), Fw::kSupplyVolts);
  EXPECT_EQ(fw.PinVolts(0, pwmStart + 200 * cycleMs), 0);
  EXPECT_EQ(fw.PinVolts(0, pwmStart + 400 * cycleMs), Fw::kSupplyVolts);
}

struct CalibrationCase {
  double lineByteMs;
  int osccal;     // stored at the end
  int lastCount;  // timer counts of the last 0 byte
};

TEST(FirmwareModel, CalibrationMeasuresTheZeroBytesAndStoresOsccal) {
  const CalibrationCase cases[] = {
      // 9600 baud: the chip, 3 % fast, steps down four times to 0.2 % slow.
      {10 * 1000.0 / 9600, Fw::kFactoryOsccal - 4, 1122},
      // A line at 4800 baud makes every byte look twice as long: twenty steps down.
      {10 * 1000.0 / 4800, Fw::kFactoryOsccal - 20, 1975}};
  for (const CalibrationCase& c : cases) {
    Fw fw;
    fw.SetLineByteMs(c.lineByteMs);
    fw.Start(0);
    std::vector<TimedByte> replies;
    double t = 100;
    fw.Receive(255, t, replies);
    for (int i = 0; i < kCalibrationMeasureBytes; ++i) {
      t += c.lineByteMs + (i == 0 ? 0 : 20);  // the first 0 follows at once, then 20 ms apart
      fw.Receive(0, t, replies);
    }
    EXPECT_TRUE(replies.empty());
    ASSERT_TRUE(fw.LastCalibration());
    EXPECT_EQ(fw.CalibrationRuns(), 1);
    EXPECT_DOUBLE_EQ(fw.LastCalibration()->startMs, 100 + Fw::kCommandLatencyMs);
    EXPECT_DOUBLE_EQ(fw.LastCalibration()->endMs, t);
    EXPECT_EQ(fw.LastCalibration()->osccal, c.osccal);
    EXPECT_EQ(fw.LastCalibration()->lastCount, c.lastCount);
    EXPECT_EQ(fw.Osccal(), c.osccal);
    // Back to commands after the twentieth byte; the value survives a restart in EEPROM.
    EXPECT_EQ(Values(Send(fw, {32}, t + 10)), (std::vector<int>{31}));
    fw.Stop(t + 100);
    fw.Start(t + 200);
    EXPECT_EQ(fw.Osccal(), c.osccal);
  }
  Fw fw;
  fw.Start(0);
  Send(fw, {255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_NEAR(fw.ClockRatio(), 1.0, 0.005);
}

TEST(FirmwareModel, CalibrationTakesExactlyTwentyBytes) {
  Fw fw;
  fw.Start(0);
  std::vector<std::uint8_t> bytes = {255};
  bytes.insert(bytes.end(), 19, 0);
  bytes.push_back(32);  // the twentieth calibration byte, not a command
  bytes.push_back(32);
  EXPECT_EQ(Values(Send(fw, bytes)), (std::vector<int>{31}));
  EXPECT_EQ(fw.CalibrationRuns(), 1);
}

}  // namespace
}  // namespace quobin::sim
