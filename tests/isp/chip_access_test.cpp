// Reading the chip in programming mode on the virtual clock: the read-back of an upload, the
// read of the whole flash and of the fuse bytes, against the simulated ATtiny13 with programs
// made by avr-gcc, a chip with a worn cell, and one that stops answering during the reads.
#include "isp/chip_access.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "hex/hex_image.h"
#include "isp/image_pages.h"
#include "isp/sessions.h"
#include "serial/clock.h"
#include "serial/port.h"
#include "sim/sim_board.h"
#include "tests/isp/sim_run_fixture.h"
#include "tests/support/module_state.h"

namespace quobin {
namespace {

class ChipAccessTest : public testing::ModuleStateTest {
 protected:
  void SetUp() override {
    ModuleStateTest::SetUp();
    board = sim::InstallSimBoard();
    board->onEvent = [this](const sim::BoardEvent& e) {
      erases += e.kind == sim::BoardEventKind::ChipErased;
      pageWrites += e.kind == sim::BoardEventKind::PageWritten;
    };
    ASSERT_EQ(PortOpen("COM1:9600,N,8,1"), 1);
    PortSetTimeouts(300);
    PortSetRts(1);
  }
  // An upload of FlashImage with `step` after it, or (`program` false) the step alone.
  FlashResult Run(ProgrammingStep& step, bool program) {
    FlashProfile profile = UploadProfile(texts, texts, {});
    profile.program = program;
    profile.step = &step;
    return ProgramFlash(profile);
  }
  // A supply dip: the chip leaves programming mode; the next reads meet a chip that is not
  // listening, whose MISO stays low.
  void DipSupply() {
    board->SetRts(false, ClockMs());
    board->SetRts(true, ClockMs());
  }

  std::shared_ptr<sim::Board> board;
  RunTexts texts, readProgress;
  int erases = 0, pageWrites = 0;
};

TEST_F(ChipAccessTest, VerifyReadsBackEveryPageOfAnUploadAndFindsItEqual) {
  ASSERT_TRUE(LoadHexFile(Fixture("fullflash.hex")));
  VerifyStep verify(FlashImage, ImageTop, &readProgress);
  const FlashResult result = Run(verify, true);
  EXPECT_TRUE(result);
  EXPECT_FALSE(verify.difference);
  EXPECT_EQ(verify.pagesVerified, kFlashPages);
  EXPECT_TRUE(verify.report.reread.empty());
  std::vector<int> pages(kFlashPages);
  for (int p = 0; p < kFlashPages; ++p) pages[static_cast<std::size_t>(p)] = p + 1;
  EXPECT_EQ(readProgress.positions, pages);
  EXPECT_EQ(texts.status, (std::vector<std::string>{"  ........  ", "   ok"}));
  for (const auto& v : board->Violations()) ADD_FAILURE() << v.timeMs << " ms: " << v.text;
}

// What the chip holds at an address and what the file has there: the first difference.
struct DifferenceCase {
  const char* name;
  std::function<void(sim::Board&)> prepare;  // the chip's fault, and the image loaded
  int address;
  int chip, file;  // -1: taken from the fixture below
};

TEST_F(ChipAccessTest, AFlashThatDiffersAfterTheUploadIsNamedAtItsFirstAddress) {
  const std::vector<std::uint8_t> counter = ReadBinary(Fixture("counter.bin"));
  const std::vector<std::uint8_t> bigger = ReadBinary(Fixture("attiny25_table.bin"));
  ASSERT_GT(counter.size(), 0x41u);
  ASSERT_EQ(counter[0x40] & 0x01, 0x01);
  ASSERT_EQ(counter[0x41] & 0x80, 0x00);
  ASSERT_GT(bigger.size(), 1024u + 32u);
  // The program for a 2 KB part: its byte 0x400 was written over the chip's byte 0, and
  // programming only clears bits.
  const int wrapped = bigger[0] & bigger[1024];
  ASSERT_NE(wrapped, bigger[0]) << "the fixture's first bytes must not hide the wrap";

  const DifferenceCase cases[] = {
      {"a bit stuck at 0 where the file has a 1",
       [](sim::Board& b) {
         b.SetStuckBit(0x40, 0, false);
         ASSERT_TRUE(LoadHexFile(Fixture("counter.hex")));
       },
       0x40, counter[0x40] & 0xFE, counter[0x40]},
      {"a bit stuck at 1 where the file has a 0",
       [](sim::Board& b) {
         b.SetStuckBit(0x41, 7, true);
         ASSERT_TRUE(LoadHexFile(Fixture("counter.hex")));
       },
       0x41, counter[0x41] | 0x80, counter[0x41]},
      {"a program bigger than the chip, whose page 32 went onto page 0",
       [](sim::Board&) { ASSERT_TRUE(LoadHexFile(Fixture("attiny25_table.hex"))); }, 0, wrapped,
       bigger[0]},
      {"bytes past 1 KB that left the chip's first page as the file has it",
       [](sim::Board&) {
         // 0x00 at 0, erased bytes at 0x400: the chip's byte 0 holds the first, not the second.
         FlashImage.fill(0xFF);
         FlashImage[0] = 0x00;
         ImageTop = 0x400;
       },
       0x400, 0x00, 0xFF},
  };
  for (const DifferenceCase& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    c.prepare(*board);
    VerifyStep verify(FlashImage, ImageTop, &readProgress);
    const FlashResult result = Run(verify, true);
    EXPECT_FALSE(result);
    EXPECT_TRUE(result.stepFailed);
    EXPECT_EQ(result.failure, FlashFailure::None) << "the chip answered throughout";
    EXPECT_EQ(result.pagesWritten, result.pages) << "the upload itself went through";
    ASSERT_TRUE(verify.difference);
    EXPECT_EQ(verify.difference->address, c.address);
    EXPECT_EQ(verify.difference->chip, c.chip);
    EXPECT_EQ(verify.difference->file, c.file);
    EXPECT_EQ(texts.status.back(), "   Fehler");
  }
}

TEST_F(ChipAccessTest, AStopDuringTheReadBackIsReadAgainNotCalledADifference) {
  ASSERT_TRUE(LoadHexFile(Fixture("counter.hex")));
  readProgress.atPosition = [this](int p) {
    if (p == 2) DipSupply();  // page 2's reads then meet a chip out of programming mode
  };
  VerifyStep verify(FlashImage, ImageTop, &readProgress);
  const FlashResult result = Run(verify, true);
  EXPECT_TRUE(result);
  EXPECT_FALSE(verify.difference);
  EXPECT_EQ(verify.report.reread, std::vector<int>{2});
  EXPECT_EQ(verify.pagesVerified, PageCount(ImageTop));
  EXPECT_EQ(erases, 1) << "reading again needs no erase";
}

// A machine that stops the tool again and again: from the first page read on, the chip leaves
// programming mode every `periodMs`, wherever the run is. The port's device is the board's,
// with the stop dealt out at the line changes the run makes.
class StoppedEvery final : public SerialDevice {
 public:
  StoppedEvery(std::shared_ptr<sim::Board> board, const bool& started, double periodMs)
      : inner_(board), board_(std::move(board)), started_(started), periodMs_(periodMs) {}
  LineSettings CurrentSettings() const override { return inner_.CurrentSettings(); }
  bool ApplySettings(const LineSettings& s) override { return inner_.ApplySettings(s); }
  void SetTimeouts(std::uint32_t ms) override { inner_.SetTimeouts(ms); }
  void SendByte(std::uint8_t value) override { inner_.SendByte(value); }
  int ReadByte() override { return inner_.ReadByte(); }
  void Purge() override { inner_.Purge(); }
  std::uint32_t InputCount() override { return inner_.InputCount(); }
  void SetDtr(bool on) override {
    if (started_ && next_ < 0) next_ = ClockMs() + periodMs_;
    if (next_ >= 0 && ClockMs() >= next_) {
      next_ += periodMs_;
      ++stops;
      board_->SetRts(false, ClockMs());
      board_->SetRts(true, ClockMs());
    }
    inner_.SetDtr(on);
  }
  void SetRts(bool on) override { inner_.SetRts(on); }
  void SetBreak(bool on) override { inner_.SetBreak(on); }
  bool ReadCts() override { return inner_.ReadCts(); }
  int stops = 0;

 private:
  sim::SimBoard inner_;
  std::shared_ptr<sim::Board> board_;
  const bool& started_;
  double periodMs_;
  double next_ = -1;
};

TEST_F(ChipAccessTest, PagesCutByStopsAFewHundredMillisecondsApartAreReadAgainInParts) {
  // 450 ms: less than a page's reads with its check and a re-entry, more than an eighth of
  // a page's worth of them with a re-entry.
  const std::vector<std::uint8_t> program = ReadBinary(Fixture("fullflash.bin"));
  board->SetFlash(program.data(), program.size());
  const auto flash = board->Flash();
  PortClose();
  bool started = false;
  StoppedEvery* device = nullptr;
  SetDeviceResolver([&](const std::string&) -> std::unique_ptr<SerialDevice> {
    auto d = std::make_unique<StoppedEvery>(board, started, 450);
    device = d.get();
    return d;
  });
  readProgress.atPosition = [&](int) { started = true; };
  ASSERT_EQ(PortOpen("COM1:9600,N,8,1"), 1);
  PortSetTimeouts(300);
  PortSetRts(1);
  ReadFlashStep read(&readProgress);
  const FlashResult result = Run(read, false);
  ASSERT_NE(device, nullptr);
  EXPECT_GT(device->stops, kFlashPages / 2) << "the stops must cut many pages";
  EXPECT_TRUE(result) << static_cast<int>(result.failure);
  EXPECT_EQ(read.pagesRead, kFlashPages);
  EXPECT_EQ(read.flash, flash);
  EXPECT_FALSE(read.report.reread.empty());
  EXPECT_EQ(erases, 0);
}

TEST_F(ChipAccessTest, AChipGoneForGoodDuringTheReadBackFailsWithoutADifference) {
  ASSERT_TRUE(LoadHexFile(Fixture("counter.hex")));
  readProgress.atPosition = [this](int p) {
    if (p != 2) return;
    board->supplyConnected = false;  // the supply lead comes off
    DipSupply();
  };
  VerifyStep verify(FlashImage, ImageTop, &readProgress);
  const FlashResult result = Run(verify, true);
  EXPECT_FALSE(result);
  EXPECT_EQ(result.failure, FlashFailure::NoEcho);
  EXPECT_TRUE(result.duringRecovery);
  EXPECT_FALSE(result.stepFailed);
  EXPECT_FALSE(verify.difference);
  EXPECT_EQ(verify.report.page, 2);
  EXPECT_EQ(verify.pagesVerified, 2);
  EXPECT_EQ(texts.status.back(), "   Fehler");
  EXPECT_FALSE(PriorityIsRealtime());
}

TEST_F(ChipAccessTest, ReadingTheFlashGivesItsBytesAndNeitherErasesNorWrites) {
  const std::vector<std::uint8_t> program = ReadBinary(Fixture("fullflash.bin"));
  board->SetFlash(program.data(), program.size());
  const auto flash = board->Flash();
  ReadFlashStep read(&readProgress);
  const FlashResult result = Run(read, false);
  EXPECT_TRUE(result);
  EXPECT_EQ(read.flash, flash);
  EXPECT_EQ(read.pagesRead, kFlashPages);
  EXPECT_EQ(erases, 0);
  EXPECT_EQ(pageWrites, 0);
  EXPECT_EQ(board->Flash(), flash);
  EXPECT_EQ(texts.status, (std::vector<std::string>{"  ........  ", "   ok"}));
  for (const auto& v : board->Violations()) ADD_FAILURE() << v.timeMs << " ms: " << v.text;
}

TEST_F(ChipAccessTest, TheChipInfoIsTheFactorysFuseLockAndCalibrationBytes) {
  const std::vector<std::uint8_t> program = ReadBinary(Fixture("counter.bin"));
  board->SetFlash(program.data(), program.size());
  const auto flash = board->Flash();
  ChipInfoStep info;
  const FlashResult result = Run(info, false);
  EXPECT_TRUE(result);
  EXPECT_EQ(result.signature, kAttiny13Signature);
  EXPECT_EQ(info.info.lowFuse, kFactoryLowFuse);
  EXPECT_EQ(info.info.highFuse, kFactoryHighFuse);
  EXPECT_EQ(info.info.lockBits, kFactoryLockBits);
  EXPECT_EQ(info.info.calibration, kFactoryCalibration);
  EXPECT_EQ(erases, 0);
  EXPECT_EQ(board->Flash(), flash);
  for (const auto& v : board->Violations()) ADD_FAILURE() << v.timeMs << " ms: " << v.text;
}

TEST_F(ChipAccessTest, AnotherPartIsNeitherReadNorErased) {
  board->SetSignature({0x1E, 0x91, 0x0A});
  ReadFlashStep read(&readProgress);
  const FlashResult result = Run(read, false);
  EXPECT_EQ(result.failure, FlashFailure::WrongSignature);
  EXPECT_FALSE(read.report.began);
  EXPECT_EQ(erases, 0);
}

TEST(ChipAccessCost, ReadsCostOneInstructionEachAndAByteOfSignaturePerPage) {
  EXPECT_DOUBLE_EQ(kReadInstructionMs, 19.2);
  // 1 KB: 1024 reads, a check after each of 31 pages and the whole signature after the last.
  EXPECT_NEAR(PageReadMs(kFlashPages), (1024 + 31 + 3) * 19.2, 1e-9);
  EXPECT_EQ(PageReadMs(0), 0);
  EXPECT_NEAR(InfoReadMs(), (5 + 3) * 19.2, 1e-9);
}

}  // namespace
}  // namespace quobin
