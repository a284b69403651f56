// The fast profile and the EEPROM sessions against the simulated ATtiny13 on the virtual
// clock: real programs and EEPROM images made by avr-gcc and avr-objcopy, the chip's clock
// read from its low fuse, RDY/BSY polled, and the EEPROM through Chip Erase with and without
// EESAVE.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "hex/hex_image.h"
#include "hex/hex_records.h"
#include "isp/flash_result.h"
#include "isp/image_pages.h"
#include "isp/profiles.h"
#include "isp/sessions.h"
#include "serial/clock.h"
#include "serial/port.h"
#include "sim/sim_board.h"
#include "tests/isp/sim_run_fixture.h"
#include "tests/support/module_state.h"

namespace quobin {
namespace {

using Flash = std::array<std::uint8_t, sim::Attiny13Chip::kFlashBytes>;
using Eeprom = std::array<std::uint8_t, kEepromBytes>;

Flash ExpectedFlash(const std::string& binName) {
  Flash flash;
  flash.fill(0xFF);
  const auto bin = ReadBinary(Fixture(binName));
  std::copy(bin.begin(), bin.end(), flash.begin());
  return flash;
}

// The EEPROM image of an .eep file, and the EEPROM it leaves in an erased chip.
EepromImage LoadEep(const std::string& name, Eeprom* erasedChipAfter = nullptr) {
  HexData data;
  std::string error;
  EXPECT_TRUE(ReadHexData(Fixture(name), data, error)) << error;
  EepromImage image;
  for (const auto& [address, value] : data.bytes) {
    EXPECT_LT(address, static_cast<std::uint32_t>(kEepromBytes));
    image.bytes[address] = value;
    image.given.set(address);
  }
  if (erasedChipAfter) {
    erasedChipAfter->fill(0xFF);
    for (std::size_t a = 0; a < image.bytes.size(); ++a)
      if (image.given[a]) (*erasedChipAfter)[a] = image.bytes[a];
  }
  return image;
}

class FastEepromTest : public testing::ModuleStateTest {
 protected:
  void SetUp() override {
    ModuleStateTest::SetUp();
    board = sim::InstallSimBoard();
    board->onEvent = [this](const sim::BoardEvent& e) {
      erases += e.kind == sim::BoardEventKind::ChipErased;
    };
    ASSERT_EQ(PortOpen("COM1:9600,N,8,1"), 1);
    PortSetTimeouts(300);
    PortSetRts(1);
  }
  void ExpectNoViolation() const {
    for (const auto& v : board->Violations()) ADD_FAILURE() << v.timeMs << " ms: " << v.text;
  }
  std::shared_ptr<sim::Board> board;
  int erases = 0;
};

TEST_F(FastEepromTest, FastUploadsLeaveTheObjcopyImageWithinTheDataSheetsTimes) {
  const struct {
    const char* program;
    double phaseMs;
  } cases[] = {{"counter", kFastPhaseMs}, {"fullflash", kFastPhaseMs}, {"fullflash", 0.005}};
  for (const auto& c : cases) {
    ASSERT_TRUE(LoadHexFile(Fixture(std::string(c.program) + ".hex")));
    const Flash old{};  // a program in the chip before: all zeros, which only the erase clears
    board->SetFlash(old.data(), old.size());
    RunTexts texts;
    const FlashProfile profile = FastProfile(texts, texts, {}, c.phaseMs);
    const double start = ClockMs();
    const FlashResult result = ProgramFlash(profile);
    const double tookMs = ClockMs() - start;
    EXPECT_TRUE(result) << c.program << " " << c.phaseMs;
    EXPECT_EQ(result.lowFuse, 0x6A);
    EXPECT_EQ(board->Flash(), ExpectedFlash(std::string(c.program) + ".bin")) << c.program;
    EXPECT_EQ(texts.status, (std::vector<std::string>{"  ........  ", "   ok"}));
    EXPECT_GE(tookMs, MandatedWaitMs(profile, PageCount(ImageTop)));
    ExpectNoViolation();
  }
}

TEST_F(FastEepromTest, APhaseTheChipsClockDoesNotAllowIsRefusedBeforeTheErase) {
  // Low fuses of parts set up elsewhere: 0x6B runs at 128 kHz / 8 = 16 kHz (two cycles take
  // 125 us), 0x7B at 128 kHz (15.6 us), 0x68 on an external clock of unknown rate.
  const struct {
    std::uint8_t lowFuse;
    double phaseMs;
    FlashFailure failure;
  } cases[] = {{0x6B, kFastPhaseMs, FlashFailure::PhaseTooShort},
               {0x7B, 0.005, FlashFailure::PhaseTooShort},
               {0x68, kFastPhaseMs, FlashFailure::ClockUnknown},
               {0x7B, kFastPhaseMs, FlashFailure::None}};
  for (const auto& c : cases) {
    ASSERT_TRUE(LoadHexFile(Fixture("blink.hex")));
    const auto before = ReadBinary(Fixture("counter.bin"));
    board->SetFlash(before.data(), before.size());
    board->SetLowFuse(c.lowFuse);
    erases = 0;
    RunTexts texts;
    const FlashResult result = ProgramFlash(FastProfile(texts, texts, {}, c.phaseMs));
    EXPECT_EQ(result.failure, c.failure) << std::hex << int(c.lowFuse);
    EXPECT_EQ(result.lowFuse, c.lowFuse);
    if (c.failure == FlashFailure::None) {
      EXPECT_EQ(board->Flash(), ExpectedFlash("blink.bin"));
    } else {
      EXPECT_EQ(erases, 0) << "nothing erased";
      EXPECT_EQ(board->Flash(), ExpectedFlash("counter.bin"));
      EXPECT_EQ(texts.status.back(), "   Fehler");
    }
    // The entry's 0.15 ms phases suit even the 16 kHz clock.
    ExpectNoViolation();
  }
}

TEST_F(FastEepromTest, AChipStillBusyPastTheBoundFailsWithHowLong) {
  board->SetPageWriteMs(30);  // a worn part: its page writes take 30 ms instead of 4.5
  ASSERT_TRUE(LoadHexFile(Fixture("counter.hex")));
  RunTexts texts;
  const FlashResult result = ProgramFlash(FastProfile(texts, texts, {}));
  EXPECT_EQ(result.failure, FlashFailure::BusyTooLong);
  EXPECT_EQ(result.failedAt, RunStep::Page(0));
  EXPECT_EQ(result.pagesWritten, 0);
  EXPECT_GT(result.busyMs, kWriteBusyLimitMs);
  EXPECT_LT(result.busyMs, 30);
  EXPECT_EQ(texts.status.back(), "   Fehler");
  EXPECT_FALSE(PriorityIsRealtime());
}

TEST_F(FastEepromTest, TheEepFileIsWrittenAndReadBackWithoutTouchingTheFlash) {
  Eeprom expected;
  const EepromImage image = LoadEep("eeprom_table.eep", &expected);
  ASSERT_EQ(image.given.count(), 49u);
  for (bool fast : {false, true}) {
    const auto program = ReadBinary(Fixture("counter.bin"));
    board->SetFlash(program.data(), program.size());
    const Eeprom old{};  // all zeros: every byte must be written
    board->SetEeprom(old.data(), old.size());
    erases = 0;
    RunTexts texts;
    const FlashProfile profile =
        fast ? FastProfile(texts, texts, {}) : UploadProfile(texts, texts, {});
    const EepromResult written = ProgramEeprom(profile, image);
    EXPECT_TRUE(written) << fast;
    // Bytes the file does not give keep what they held.
    Eeprom chip = expected;
    for (std::size_t a = 0; a < chip.size(); ++a)
      if (!image.given[a]) chip[a] = 0x00;
    EXPECT_EQ(board->Eeprom(), chip) << fast;
    EXPECT_EQ(board->Flash(), ExpectedFlash("counter.bin"));
    EXPECT_EQ(erases, 0);
    EXPECT_EQ(texts.positions.size(), 49u + 1u) << "a step per byte, then 0";

    Eeprom read{};
    EXPECT_TRUE(ReadEeprom(profile, read));
    EXPECT_EQ(read, chip);
    EXPECT_EQ(texts.status,
              (std::vector<std::string>{"  ........  ", "   ok", "  ........  ", "   ok"}));
    ExpectNoViolation();
  }
}

TEST_F(FastEepromTest, ChipEraseLeavesTheEepromErasedUnlessEesaveIsProgrammed) {
  // EESAVE is bit 6 of the low fuse: the factory's 0x6A leaves it unprogrammed (1), 0x2A
  // programs it (0) and keeps the EEPROM through the erase of an upload.
  Eeprom written;
  const EepromImage image = LoadEep("eeprom_table.eep", &written);
  const struct {
    std::uint8_t lowFuse;
    bool fast;
    bool kept;
  } cases[] = {{0x6A, false, false}, {0x6A, true, false}, {0x2A, false, true}, {0x2A, true, true}};
  for (const auto& c : cases) {
    board->SetLowFuse(c.lowFuse);
    const Eeprom erased = [] {
      Eeprom e;
      e.fill(0xFF);
      return e;
    }();
    board->SetEeprom(erased.data(), erased.size());
    RunTexts texts;
    const auto profile = [&] {
      return c.fast ? FastProfile(texts, texts, {}) : UploadProfile(texts, texts, {});
    };
    ASSERT_TRUE(ProgramEeprom(profile(), image));
    ASSERT_EQ(board->Eeprom(), written);
    ASSERT_TRUE(LoadHexFile(Fixture("blink.hex")));
    ASSERT_TRUE(ProgramFlash(profile()));
    EXPECT_EQ(board->Flash(), ExpectedFlash("blink.bin"));
    Eeprom read{};
    ASSERT_TRUE(ReadEeprom(profile(), read));
    EXPECT_EQ(read, c.kept ? written : erased) << std::hex << int(c.lowFuse) << " " << c.fast;
    ExpectNoViolation();
  }
}

TEST_F(FastEepromTest, AByteThatDoesNotReadBackFailsNamingIt) {
  EepromImage image;
  for (int a = 4; a < 10; ++a) {
    image.bytes[static_cast<std::size_t>(a)] = static_cast<std::uint8_t>(0x30 + a);
    image.given.set(static_cast<std::size_t>(a));
  }
  RunTexts texts;
  // After the third byte something else overwrites the EEPROM (a program on the chip would
  // have to run for that; here the test does it).
  texts.atPosition = [this](int p) {
    if (p == 3) {
      const Eeprom zeros{};
      board->SetEeprom(zeros.data(), zeros.size());
    }
  };
  const EepromResult result = ProgramEeprom(FastProfile(texts, texts, {}), image);
  EXPECT_EQ(result.failure, FlashFailure::EepromMismatch);
  EXPECT_EQ(result.failedAt, RunStep::EepromByte(4));
  EXPECT_EQ(result.written, 0x34);
  EXPECT_EQ(result.read, 0x00);
  EXPECT_EQ(texts.status.back(), "   Fehler");
}

// The lock bits decide what an EEPROM session may do: mode 2 (LB1 programmed) takes no write,
// mode 3 gives no reading either, and the chip then answers with bytes that are not its
// EEPROM's. A session they rule out fails naming them, and hands back no EEPROM byte.
TEST_F(FastEepromTest, TheLockBitsDecideWhetherTheEepromIsWrittenOrRead) {
  EepromImage image;
  for (int a = 8; a < 12; ++a) {
    image.bytes[static_cast<std::size_t>(a)] = static_cast<std::uint8_t>(0x50 + a);
    image.given.set(static_cast<std::size_t>(a));
  }
  Eeprom held{};
  for (std::size_t a = 0; a < held.size(); ++a) held[a] = static_cast<std::uint8_t>(a);
  const struct {
    std::uint8_t lockBits;
    bool writes, reads;
  } cases[] = {{0xFF, true, true},     // mode 1, no lock
               {0xFD, true, true},     // LB2 alone: reserved, no lock
               {0xFE, false, true},    // mode 2
               {0xFC, false, false}};  // mode 3
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.lockBits));
    board->SetLockBits(c.lockBits);
    board->SetEeprom(held.data(), held.size());
    RunTexts texts;
    const EepromResult written = ProgramEeprom(UploadProfile(texts, texts, {}), image);
    EXPECT_EQ(written.lockBits, c.lockBits);
    if (c.writes) {
      EXPECT_TRUE(written);
    } else {
      EXPECT_EQ(written.failure, FlashFailure::EepromLocked);
      EXPECT_EQ(written.failedAt, RunStep::EepromByte(8));
      EXPECT_EQ(board->Eeprom(), held);
    }
    Eeprom read{};
    read.fill(0x5A);
    const EepromResult reading = ReadEeprom(UploadProfile(texts, texts, {}), read);
    EXPECT_EQ(reading.lockBits, c.lockBits);
    if (c.reads) {
      EXPECT_TRUE(reading);
      EXPECT_EQ(read, board->Eeprom());
    } else {
      EXPECT_EQ(reading.failure, FlashFailure::EepromLocked);
      EXPECT_EQ(reading.failedAt, RunStep::EepromRead());
      EXPECT_EQ(read[0], 0x5A);
    }
    EXPECT_EQ(texts.status.back(), c.reads ? "   ok" : "   Fehler");
    EXPECT_EQ(erases, 0);
    ExpectNoViolation();
  }
}

}  // namespace
}  // namespace quobin
