// Uploaded programs on the ATtiny13 core: the avr-gcc blink fixture keeps the time of its
// delay loop at 1.2 MHz, Start and Stop reset and hold the chip, and the buttons read as a
// board with pull-ups gives them.
#include "sim/avr_program.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace quobin::sim {
namespace {

constexpr std::uint8_t kPb1 = 1 << 1;  // LED1
constexpr std::uint8_t kPb3 = 1 << 3;  // LED2

std::vector<std::uint8_t> ReadBin(const std::string& name) {
  std::ifstream in(std::string(QUOBIN_FIXTURES_DIR) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Change {
  double timeMs;
  std::uint8_t levels;
};

// Advances the chip in steps of stepMs from `fromMs` to `toMs` and notes each change of the
// levels it drives.
std::vector<Change> Watch(AvrProgram& chip, double fromMs, double toMs, double stepMs = 0.5) {
  std::vector<Change> changes;
  std::uint8_t last = chip.OutputLevels();
  for (double t = fromMs; t <= toMs; t += stepMs) {
    chip.Advance(t);
    std::uint8_t now = chip.OutputLevels();
    if (now != last) changes.push_back({t, now});
    last = now;
  }
  return changes;
}

TEST(AvrProgram, BlinkFixtureTogglesTheLedsEvery250ms) {
  std::vector<std::uint8_t> image = ReadBin("blink.bin");
  ASSERT_FALSE(image.empty());
  AvrProgram chip(image);
  EXPECT_EQ(chip.OutputDirections(), 0);  // not started: the pins float
  chip.Start(100);
  std::vector<Change> changes = Watch(chip, 100, 1200);
  ASSERT_EQ(changes.size(), 5u);
  // _delay_ms(250) at F_CPU 1.2 MHz is 300,000 cycles; the loop around it adds a few.
  for (std::size_t i = 0; i < changes.size(); ++i) {
    EXPECT_NEAR(changes[i].timeMs, 100 + 250.0 * i, 1.0) << i;
    EXPECT_EQ(changes[i].levels, i % 2 == 0 ? kPb1 : kPb3) << i;
  }
  EXPECT_EQ(chip.OutputDirections(), kPb1 | kPb3);
  EXPECT_NEAR(static_cast<double>(chip.Cycles()), 1100 * 1200.0, 1200.0);
}

TEST(AvrProgram, StopHoldsTheChipAndStartRunsItFromTheBeginning) {
  AvrProgram chip(ReadBin("blink.bin"));
  chip.Start(0);
  chip.Advance(300);
  EXPECT_EQ(chip.OutputLevels(), kPb3);
  chip.Stop(300);
  EXPECT_FALSE(chip.Running());
  EXPECT_EQ(chip.OutputDirections(), 0);
  EXPECT_TRUE(Watch(chip, 300, 2000, 10).empty());  // held in reset: no change at all
  chip.Start(2000);
  std::vector<Change> changes = Watch(chip, 2000, 2300);
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_NEAR(changes[0].timeMs, 2000, 1.0);
  EXPECT_EQ(changes[0].levels, kPb1);
  EXPECT_NEAR(changes[1].timeMs, 2250, 1.0);
}

// LED1 follows S1: lit while S1 is pressed. Hand-assembled, word by word:
//   0: sbi DDRB,1   1: sbic PINB,0   2: rjmp 5   3: sbi PORTB,1   4: rjmp 1
//   5: cbi PORTB,1  6: rjmp 1
std::vector<std::uint8_t> FollowS1() {
  const std::uint16_t words[] = {0x9AB9, 0x99B0, 0xC002, 0x9AC1, 0xCFFC, 0x98C1, 0xCFFA};
  std::vector<std::uint8_t> bytes;
  for (std::uint16_t w : words) {
    bytes.push_back(static_cast<std::uint8_t>(w & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(w >> 8));
  }
  return bytes;
}

TEST(AvrProgram, ButtonsPullTheirPinToGroundAgainstThePullUp) {
  AvrProgram chip(FollowS1());
  chip.Start(0);
  chip.Advance(1);
  EXPECT_EQ(chip.OutputLevels(), 0);  // released: PB0 high through the pull-up
  chip.SetButton(AvrProgram::Button::S1, true);
  chip.Advance(2);
  EXPECT_EQ(chip.OutputLevels(), kPb1);
  chip.SetButton(AvrProgram::Button::S2, true);  // PB2 means nothing to this program
  chip.SetButton(AvrProgram::Button::S1, false);
  chip.Advance(3);
  EXPECT_EQ(chip.OutputLevels(), 0);
  // A button held through a reset still reads pressed afterwards.
  chip.SetButton(AvrProgram::Button::S1, true);
  chip.Stop(4);
  chip.Start(5);
  chip.Advance(6);
  EXPECT_EQ(chip.OutputLevels(), kPb1);
}

TEST(AvrProgram, ErasedFlashRunsRoundAndAnEndedProgramHalts) {
  // Erased (0xFFFF) and all-nop flash: the program counter wraps at the end of the 512 words
  // and the chip runs on, driving nothing. "cli; sleep" ends a program for good.
  struct Case {
    std::vector<std::uint8_t> flash;
    bool halts;
  };
  const Case cases[] = {{std::vector<std::uint8_t>(AvrProgram::kFlashBytes, 0xFF), false},
                        {std::vector<std::uint8_t>(AvrProgram::kFlashBytes, 0x00), false},
                        {{0xF8, 0x94, 0x88, 0x95}, true}};
  for (const Case& c : cases) {
    AvrProgram chip(c.flash);
    chip.Start(0);
    chip.Advance(50);
    EXPECT_EQ(chip.Halted(), c.halts);
    if (!c.halts) {
      EXPECT_NEAR(static_cast<double>(chip.Cycles()), 50 * 1200.0, 4.0);
    }
    EXPECT_EQ(chip.OutputDirections(), 0);
  }
}

TEST(AvrProgram, AProgramWhoseStackRunsPastRamLeavesTheBoardStanding) {
  // Any bytes can be uploaded as a program; these set the stack pointer past the 64 bytes of
  // SRAM and push there, which a real part shrugs off and which must not end the board
  // process.
  std::vector<std::uint8_t> flash(AvrProgram::kFlashBytes);
  for (std::size_t i = 0; i < flash.size(); ++i) flash[i] = static_cast<std::uint8_t>(i * 37 + 11);
  AvrProgram chip(flash);
  chip.Start(0);
  for (double t = 1; t <= 2000; t += 1) chip.Advance(t);
  chip.Stop(2000);
  chip.Start(2000);
  chip.Advance(2100);
  // Still a chip: it runs on from its restart, or it stopped for good, as the core judged.
  EXPECT_TRUE(chip.Halted() || chip.Cycles() > 0);
}

}  // namespace
}  // namespace quobin::sim
