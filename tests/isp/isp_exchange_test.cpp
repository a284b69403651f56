// The bit-serial exchange and the instructions against the recording device.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "hex/hex_image.h"
#include "isp/exchange.h"
#include "isp/image_pages.h"
#include "isp/instructions.h"
#include "isp/phase.h"
#include "isp/profiles.h"
#include "serial/clock.h"
#include "serial/port.h"
#include "serial/recording_device.h"
#include "sim/sim_board.h"
#include "tests/isp/isp_fixture.h"
#include "tests/support/module_state.h"

namespace quobin {
namespace {

// --- Bit timing ---

struct BitCase {
  int value;
  const char* dtrTrace;  // the DTR level of each data window, MSB first (1 = DTR on)
};

void PrintTo(const BitCase& c, std::ostream* os) {
  *os << "byte " << c.value;
}

class IspBitTiming : public IspTest, public ::testing::WithParamInterface<BitCase> {};

TEST_P(IspBitTiming, EachBitHasFourPhasesAndOneSample) {
  const BitCase c = GetParam();
  PortSetDtr(1);
  PortSetTxd(1);  // the state between two calls
  board->ClearLog();
  IspTransferByte(c.value);

  const auto& ev = board->events;
  ASSERT_EQ(ev.size(), 8u * 5u);
  std::string dataWindows;
  for (int bit = 0; bit < 8; ++bit) {
    const LineEvent* e = &ev[static_cast<std::size_t>(bit * 5)];
    // dtr:data, txd:0 (break released), cts sample, txd:1 (break on), dtr:1 (recovery)
    ASSERT_EQ(e[0].op, LineOp::Dtr);
    ASSERT_EQ(e[1].op, LineOp::Txd);
    ASSERT_EQ(e[1].value, 0);
    ASSERT_EQ(e[2].op, LineOp::Cts);
    ASSERT_EQ(e[3].op, LineOp::Txd);
    ASSERT_EQ(e[3].value, 1);
    ASSERT_EQ(e[4].op, LineOp::Dtr);
    ASSERT_EQ(e[4].value, 1);
    dataWindows += e[0].value ? '1' : '0';
    EXPECT_GE(e[1].timeMs - e[0].timeMs, kIspPhaseMs) << "data set-up, bit " << 7 - bit;
    EXPECT_GE(e[2].timeMs - e[1].timeMs, kIspPhaseMs) << "clock, bit " << 7 - bit;
    EXPECT_LT(e[3].timeMs - e[2].timeMs, 0.01) << "sampled at the end of the released phase";
    EXPECT_GE(e[4].timeMs - e[3].timeMs, kIspPhaseMs) << "clock back, bit " << 7 - bit;
    EXPECT_GE(e[4].timeMs - e[0].timeMs, 3 * kIspPhaseMs) << "data window, bit " << 7 - bit;
    const double bitEnd = bit < 7 ? e[5].timeMs : ClockMs();
    EXPECT_GE(bitEnd - e[4].timeMs, kIspPhaseMs) << "recovery, bit " << 7 - bit;
  }
  EXPECT_EQ(dataWindows, c.dtrTrace);
  EXPECT_TRUE(board->dtr);
  EXPECT_TRUE(board->txdBreak);
}

INSTANTIATE_TEST_SUITE_P(Values, IspBitTiming,
                         ::testing::Values(BitCase{172, "01010011"}, BitCase{0, "11111111"},
                                           BitCase{255, "00000000"}),
                         [](const auto& info) {
                           return "Byte" + std::to_string(info.param.value);
                         });

TEST_F(IspTest, ResponseShiftsInCtsMostSignificantFirst) {
  struct {
    std::vector<bool> readings;
    bool constant;
    int expected;
  } cases[] = {
      {{}, true, 255},
      {{}, false, 0},
      {{false, false, true, false, false, false, false, false}, false, 32},
      {{false, true, false, true, false, false, true, true}, false, 0x53},
  };
  for (const auto& c : cases) {
    IspResponse = 99;  // a previous answer must not leak into the next
    board->ctsReadings.assign(c.readings.begin(), c.readings.end());
    board->ctsConstant = c.constant;
    IspTransferByte(0);
    EXPECT_EQ(IspResponse, c.expected);
  }
}

TEST_F(IspTest, ReadingCtsWithDtrOnKeepsEveryReadingOutOfTheDtrOffWindows) {
  // The fast profile's exchange: 20 us phases, CTS read after DTR is back on. The byte read is
  // the same; each reading follows its bit's clock and its DTR going on again.
  const std::vector<bool> bits = {false, true, false, true, false, false, true, true};  // 0x53
  board->ctsReadings.assign(bits.begin(), bits.end());
  board->ctsConstant = false;
  PortSetDtr(1);
  PortSetTxd(1);
  board->ClearLog();
  EXPECT_EQ(IspTransferByte(0xFF, IspTiming{0.020, CtsSample::DtrOn}), 0x53);
  const auto& ev = board->events;
  ASSERT_EQ(ev.size(), 8u * 5u);
  for (int bit = 0; bit < 8; ++bit) {
    const LineEvent* e = &ev[static_cast<std::size_t>(bit * 5)];
    EXPECT_EQ(e[0].op, LineOp::Dtr);
    EXPECT_EQ(e[0].value, 0) << "a 1 bit: DTR off";
    EXPECT_EQ(e[1].op, LineOp::Txd);
    EXPECT_EQ(e[2].op, LineOp::Txd);
    EXPECT_EQ(e[3].op, LineOp::Dtr);
    EXPECT_EQ(e[3].value, 1);
    EXPECT_EQ(e[4].op, LineOp::Cts) << "read with DTR on, bit " << 7 - bit;
    EXPECT_GE(e[3].timeMs - e[0].timeMs, 3 * 0.020);
    EXPECT_LT(e[3].timeMs - e[0].timeMs, 3 * 0.020 + 0.01);
  }
}

TEST_F(IspTest, ClockFirstHoldsTheDataOnlyAroundTheRise) {
  // SCK falls first, the data follows, SCK rises a phase later and DTR goes back on a phase
  // after that; CTS is read then. 0xA5: the bits 1 0 1 0 0 1 0 1, and CTS gives 0x53 back.
  const std::vector<bool> bits = {false, true, false, true, false, false, true, true};
  board->ctsReadings.assign(bits.begin(), bits.end());
  PortSetDtr(1);
  PortSetTxd(1);
  board->ClearLog();
  IspTiming timing;
  timing.order = BitOrder::ClockFirst;
  EXPECT_EQ(IspTransferByte(0xA5, timing), 0x53);
  const auto& ev = board->events;
  ASSERT_EQ(ev.size(), 8u * 5u);
  for (int bit = 0; bit < 8; ++bit) {
    SCOPED_TRACE(bit);
    const LineEvent* e = &ev[static_cast<std::size_t>(bit * 5)];
    const bool one = (0xA5 >> (7 - bit) & 1) != 0;
    EXPECT_EQ(e[0].op, LineOp::Txd);
    EXPECT_EQ(e[0].value, 0) << "SCK falls first";
    EXPECT_EQ(e[1].op, LineOp::Dtr);
    EXPECT_EQ(e[1].value, one ? 0 : 1);
    EXPECT_EQ(e[2].op, LineOp::Txd);
    EXPECT_EQ(e[2].value, 1) << "SCK rises with the data on DTR";
    EXPECT_EQ(e[3].op, LineOp::Dtr);
    EXPECT_EQ(e[3].value, 1);
    EXPECT_EQ(e[4].op, LineOp::Cts) << "read with DTR on and SCK high";
    // Set-up and hold a phase each; SCK low two phases.
    EXPECT_GE(e[2].timeMs - e[1].timeMs, kIspPhaseMs);
    EXPECT_GE(e[3].timeMs - e[2].timeMs, kIspPhaseMs);
    EXPECT_LT(e[3].timeMs - e[1].timeMs, 2 * kIspPhaseMs + 0.01);
    EXPECT_GE(e[2].timeMs - e[0].timeMs, 2 * kIspPhaseMs);
    if (bit < 7) {
      EXPECT_GE(ev[static_cast<std::size_t>(bit * 5 + 5)].timeMs - e[2].timeMs, 2 * kIspPhaseMs)
          << "SCK high two phases";
    }
  }
  EXPECT_TRUE(board->dtr);
  EXPECT_TRUE(board->txdBreak);
}

// --- Instructions and pages ---

TEST(IspInstructions, BytesOfTheTable) {
  EXPECT_EQ(ProgrammingEnableInstruction(), (IspInstruction{172, 83, 0, 0}));
  EXPECT_EQ(ChipEraseInstruction(), (IspInstruction{172, 128, 0, 0}));
  EXPECT_EQ(LoadPageLowInstruction(7, 0x12), (IspInstruction{64, 0, 7, 0x12}));
  EXPECT_EQ(LoadPageHighInstruction(15, 0xFE), (IspInstruction{72, 0, 15, 0xFE}));
  EXPECT_EQ(WritePageInstruction(0), (IspInstruction{76, 0, 0, 0}));
  EXPECT_EQ(WritePageInstruction(5), (IspInstruction{0x4C, 0x00, 0x50, 0}));
  EXPECT_EQ(WritePageInstruction(16), (IspInstruction{0x4C, 0x01, 0x00, 0}));
  EXPECT_EQ(WritePageInstruction(17), (IspInstruction{76, 1, 16, 0}));
  EXPECT_EQ(WritePageInstruction(31), (IspInstruction{0x4C, 0x01, 0xF0, 0}));
}

TEST(IspInstructions, BytesOfThePollFuseAndEepromInstructions) {
  EXPECT_EQ(PollReadyInstruction(), (IspInstruction{0xF0, 0x00, 0x00, 0x00}));
  EXPECT_EQ(ReadLowFuseInstruction(), (IspInstruction{0x50, 0x00, 0x00, 0x00}));
  EXPECT_EQ(WriteEepromInstruction(0x3F, 0xA5), (IspInstruction{0xC0, 0x00, 0x3F, 0xA5}));
  EXPECT_EQ(ReadEepromInstruction(0x05), (IspInstruction{0xA0, 0x00, 0x05, 0x00}));
}

TEST(IspInstructions, TheLowFuseGivesTheClockAndTheShortestPhase) {
  // CKSEL1..0 in bits 1, 0 (10: 9.6 MHz, 01: 4.8 MHz, 11: 128 kHz, 00: external), CKDIV8 in
  // bit 4 (0 = programmed, divide by 8). Phases must be longer than two cycles.
  const struct {
    std::uint8_t lowFuse;
    double hz;
    bool allows20us, allows5us;
  } cases[] = {
      {0x6A, 1.2e6, true, true}, {0x7A, 9.6e6, true, true},  {0x69, 600e3, true, true},
      {0x79, 4.8e6, true, true}, {0x6B, 16e3, false, false}, {0x7B, 128e3, true, false},
      {0x68, 0, false, false},   {0xFA, 9.6e6, true, true},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(ClockHzOfLowFuse(c.lowFuse), c.hz) << std::hex << int(c.lowFuse);
    EXPECT_EQ(PhaseAllowedAt(0.020, ClockHzOfLowFuse(c.lowFuse)), c.allows20us) << int(c.lowFuse);
    EXPECT_EQ(PhaseAllowedAt(0.005, ClockHzOfLowFuse(c.lowFuse)), c.allows5us) << int(c.lowFuse);
  }
  EXPECT_NEAR(TwoCyclesMs(1.2e6), 2 / 1.2e3, 1e-12);  // 1.667 us at the factory clock
  EXPECT_FALSE(PhaseAllowedAt(TwoCyclesMs(1.2e6), 1.2e6)) << "longer, not equal";
  EXPECT_TRUE(PhaseAllowedAt(kIspPhaseMs, 16e3)) << "the window's phase suits every clock";
}

TEST(IspInstructions, PageCount) {
  const std::pair<int, int> cases[] = {{0, 0},    {1, 1},      {0x1F, 1},  {0x20, 2},
                                       {0x40, 3}, {0x3FF, 32}, {5000, 157}};
  for (auto [top, pages] : cases)
    EXPECT_EQ(PageCount(static_cast<std::uint16_t>(top)), pages) << top;
}

TEST(IspInstructions, MandatedWaitOfAFullUpload) {
  struct : StatusSink {
    void ShowStatus(const std::string&) override {}
  } status;
  struct : ProgressSink {
    void SetMaximum(int) override {}
    void SetPosition(int) override {}
  } progress;
  // 2 + 32 x 33 instructions of the sequence, 6 signature reads and 32 checks, 4.8 ms a byte;
  // 51 + 151 + 31 + 31 + 201 + 32 x 31 + 31 pulses of 0.4 ms; the restart's 510 ms and the
  // 10 ms reset gap.
  EXPECT_NEAR(MandatedWaitMs(UploadProfile(status, progress, {}), 32), 22158.4, 1e-6);
  // The fast profile: Programming Enable and the signature at 0.15 ms phases (4 x 19.2 ms);
  // the erase, 32 checks, 32 x 33 page instructions and the final signature at 20 us phases
  // (1092 x 2.56 ms); 51 + 151 + 31 pulses; the restart, the gap, and the data sheet's busy
  // times: 9 ms for the erase, 4.5 ms a page.
  EXPECT_NEAR(MandatedWaitMs(FastProfile(status, progress, {}), 32),
              76.8 + 2795.52 + 93.2 + 510 + 10 + 9 + 32 * 4.5, 1e-6);
}

}  // namespace
}  // namespace quobin
