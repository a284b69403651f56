// Runs that the machine stops with DTR off, on the virtual clock: after each step the chip must
// still answer, and a run that lost it enters programming mode again and does that step again,
// each kind of step within its own bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "hex/hex_image.h"
#include "isp/flash_result.h"
#include "isp/image_pages.h"
#include "isp/profiles.h"
#include "isp/sessions.h"
#include "serial/clock.h"
#include "serial/port.h"
#include "sim/sim_board.h"
#include "tests/isp/sim_run_fixture.h"
#include "tests/isp/upload_fixture.h"

namespace quobin {
namespace {

// The simulated board behind a port whose program the machine holds up: at the DTR-off calls
// for which `stallHere` says so, the tool stops for `stallMs` right after the call, as a busy
// machine stops a process, and only then goes on.
class StallingPort final : public SerialDevice {
 public:
  StallingPort(std::shared_ptr<sim::Board> board, std::function<bool()> stallHere, double stallMs)
      : inner_(std::move(board)), stallHere_(std::move(stallHere)), stallMs_(stallMs) {}
  LineSettings CurrentSettings() const override { return inner_.CurrentSettings(); }
  bool ApplySettings(const LineSettings& s) override { return inner_.ApplySettings(s); }
  void SetTimeouts(std::uint32_t c) override { inner_.SetTimeouts(c); }
  void SendByte(std::uint8_t v) override { inner_.SendByte(v); }
  int ReadByte() override { return inner_.ReadByte(); }
  void Purge() override { inner_.Purge(); }
  std::uint32_t InputCount() override { return inner_.InputCount(); }
  void SetDtr(bool on) override {
    inner_.SetDtr(on);
    if (!on && stallHere_()) AdvanceVirtualClock(stallMs_);
  }
  void SetRts(bool on) override { inner_.SetRts(on); }
  void SetBreak(bool on) override { inner_.SetBreak(on); }
  bool ReadCts() override { return inner_.ReadCts(); }

 private:
  sim::SimBoard inner_;
  std::function<bool()> stallHere_;
  double stallMs_;
};

// A stop of 5 ms: well past the reset node's millisecond.
constexpr double kStopMs = 5.0;

class RecoveryTest : public UploadTest {
 protected:
  // Opens the port through a StallingPort; `stallHere` runs at every DTR-off call.
  void OpenStalling(std::function<bool()> stallHere) {
    SetDeviceResolver([this, stallHere](const std::string&) -> std::unique_ptr<SerialDevice> {
      return std::make_unique<StallingPort>(board, stallHere, kStopMs);
    });
    ASSERT_EQ(PortOpen("COM1:9600,N,8,1"), 1);
    PortSetTimeouts(300);
    PortSetRts(1);
    ASSERT_TRUE(LoadHexFile(Fixture("counter.hex")));
    bin = ReadBinary(Fixture("counter.bin"));
    ASSERT_GT(PageCount(ImageTop), 2);
  }
  int PagesWrittenSoFar() const { return Pages(sim::BoardEventKind::PageWritten); }
  std::vector<std::uint8_t> bin;
};

TEST_F(RecoveryTest, WindowWorkThatTakesLongDoesNotResetTheChip) {
  // A repaint under X can take milliseconds; every status text, progress step and message
  // point here takes 5 ms, longer than the reset node holds RES with DTR off.
  struct Slow : StatusSink, ProgressSink {
    void ShowStatus(const std::string&) override { AdvanceVirtualClock(kStopMs); }
    void SetMaximum(int) override { AdvanceVirtualClock(kStopMs); }
    void SetPosition(int) override { AdvanceVirtualClock(kStopMs); }
  } slow;
  OpenStalling([] { return false; });
  const FlashResult result =
      ProgramFlash(UploadProfile(slow, slow, [] { AdvanceVirtualClock(kStopMs); }));
  EXPECT_TRUE(result);
  EXPECT_TRUE(result.recoveries.empty());
  EXPECT_EQ(board->Flash(), Expected(bin));
  for (const auto& v : board->Violations()) ADD_FAILURE() << v.timeMs << " ms: " << v.text;
}

TEST_F(RecoveryTest, AStopWithDtrOffInTheMiddleOfAPageIsRecoveredAndTheFlashLands) {
  // The 80th DTR-off call after page 0 was written falls among page 1's Load instructions.
  int offsAfterPage0 = 0;
  OpenStalling([&] { return PagesWrittenSoFar() == 1 && ++offsAfterPage0 == 80; });
  Texts texts;
  const FlashResult result = ProgramFlash(UploadProfile(texts, texts, {}));
  EXPECT_TRUE(result);
  ASSERT_EQ(result.recoveries.size(), 1u);
  EXPECT_EQ(result.recoveries[0].step, RunStep::Page(1));
  EXPECT_FALSE(result.recoveries[0].restarted);
  EXPECT_EQ(result.pagesWritten, PageCount(ImageTop));
  EXPECT_EQ(board->Flash(), Expected(bin));
  EXPECT_EQ(texts.status, (std::vector<std::string>{"  ........  ", "   ok"}));
  // The chip saw the stop for what it was: RES let go in the middle of a frame.
  ASSERT_FALSE(board->Violations().empty());
  EXPECT_NE(board->Violations().front().text.find("RES released"), std::string::npos);
}

TEST_F(RecoveryTest, TheFastProfileRecoversFromAStopInTheMiddleOfAPageToo) {
  int offsAfterPage0 = 0;
  OpenStalling([&] { return PagesWrittenSoFar() == 1 && ++offsAfterPage0 == 80; });
  Texts texts;
  const FlashResult result = ProgramFlash(FastProfile(texts, texts, {}));
  EXPECT_TRUE(result);
  ASSERT_EQ(result.recoveries.size(), 1u);
  EXPECT_EQ(result.recoveries[0].step, RunStep::Page(1));
  EXPECT_EQ(board->Flash(), Expected(bin));
  ASSERT_FALSE(board->Violations().empty());
  EXPECT_NE(board->Violations().front().text.find("RES released"), std::string::npos);
}

TEST_F(RecoveryTest, AnEepromByteCutByAStopIsWrittenAgainAfterReenteringProgrammingMode) {
  // The stop falls in the first bit of the eleventh byte's Write EEPROM Memory (0xC0: a 1 bit,
  // DTR off), right after the progress showed ten bytes.
  bool armed = false;
  OpenStalling([&] { return std::exchange(armed, false); });
  EepromImage image;
  std::array<std::uint8_t, kEepromBytes> expected;
  expected.fill(0xFF);
  for (int a = 0; a < kEepromBytes; a += 2) {
    image.bytes[static_cast<std::size_t>(a)] = expected[static_cast<std::size_t>(a)] =
        static_cast<std::uint8_t>(a + 0x40);
    image.given.set(static_cast<std::size_t>(a));
  }
  struct Arming : Texts {
    bool* armed = nullptr;
    void SetPosition(int p) override {
      Texts::SetPosition(p);
      if (p == 10) *armed = true;
    }
  } texts;
  texts.armed = &armed;
  const EepromResult result = ProgramEeprom(FastProfile(texts, texts, {}), image);
  EXPECT_TRUE(result);
  ASSERT_EQ(result.recoveries.size(), 1u);
  EXPECT_EQ(result.recoveries[0].step, RunStep::EepromByte(20)) << "the eleventh byte given";
  EXPECT_EQ(board->Eeprom(), expected);
  // RES went up between two frames; the chip, back in reset, took the rest of the write out of
  // step.
  ASSERT_FALSE(board->Violations().empty());
  EXPECT_NE(board->Violations().front().text.find("out of step"), std::string::npos);
}

TEST_F(RecoveryTest, APageWriteCutShortThatSpoiledThePageStartsAgainWithTheErase) {
  // The stop falls in the page write of page 1 (its first pulse right after the instruction),
  // and the cut write leaves that page with bits at 0 where the program has 1s.
  int offsAfterPage1 = 0;
  OpenStalling([&] { return PagesWrittenSoFar() == 2 && ++offsAfterPage1 == 1; });
  board->onEvent = [this](const sim::BoardEvent& e) {
    events.push_back(e);
    if (e.kind == sim::BoardEventKind::Violation &&
        e.text.find("page write was running") != std::string::npos) {
      std::array<std::uint8_t, sim::Attiny13Chip::kFlashBytes> spoiled = board->Flash();
      std::fill_n(spoiled.begin() + sim::Attiny13Chip::kPageBytes, sim::Attiny13Chip::kPageBytes,
                  0x00);
      board->SetFlash(spoiled.data(), spoiled.size());
    }
  };
  Texts quiet;
  const FlashResult result = ProgramFlash(UploadProfile(quiet, quiet, {}));
  EXPECT_TRUE(result);
  ASSERT_EQ(result.recoveries.size(), 1u);
  EXPECT_EQ(result.recoveries[0].step, RunStep::Page(1));
  EXPECT_TRUE(result.recoveries[0].restarted);
  EXPECT_EQ(Pages(sim::BoardEventKind::ChipErased), 2);
  EXPECT_EQ(board->Flash(), Expected(bin));
}

TEST_F(RecoveryTest, AStopDuringTheReadBackOfACutPageIsOneMoreLossNotASpoiledPage) {
  // A first stop in page 1's loads; a second one while page 1 comes back after the re-entry
  // (some 60 DTR-off calls after the chip took Programming Enable again). The chip answers
  // nothing after the second stop, which must not pass for a page with bits at 0.
  int offsAfterPage0 = 0, offsAfterReentry = 0;
  OpenStalling([&] {
    if (PagesWrittenSoFar() != 1) return false;
    if (Pages(sim::BoardEventKind::ProgrammingMode) == 2) return ++offsAfterReentry == 60;
    return ++offsAfterPage0 == 80;
  });
  Texts quiet;
  const FlashResult result = ProgramFlash(UploadProfile(quiet, quiet, {}));
  EXPECT_TRUE(result);
  ASSERT_EQ(result.recoveries.size(), 2u);
  for (const RunRecovery& r : result.recoveries) {
    EXPECT_EQ(r.step, RunStep::Page(1));
    EXPECT_FALSE(r.restarted);
  }
  EXPECT_EQ(Pages(sim::BoardEventKind::ChipErased), 1);
  EXPECT_EQ(board->Flash(), Expected(bin));
}

TEST_F(RecoveryTest, AStopWhileTheSignatureIsReadAtTheStartIsTriedAgainNotTakenForAnotherPart) {
  // 34 DTR-off calls after the chip took Programming Enable: past the 31 of the train after
  // it, among the 1 bits of the signature reads.
  int offsAfterEnable = 0;
  OpenStalling([&] {
    return Pages(sim::BoardEventKind::ProgrammingMode) == 1 &&
           Pages(sim::BoardEventKind::ChipErased) == 0 && ++offsAfterEnable == 34;
  });
  Texts quiet;
  const FlashResult result = ProgramFlash(UploadProfile(quiet, quiet, {}));
  EXPECT_TRUE(result);
  ASSERT_EQ(result.recoveries.size(), 1u);
  EXPECT_EQ(result.recoveries[0].step, RunStep::AtStart());
  EXPECT_EQ(Pages(sim::BoardEventKind::ChipErased), 1);
  EXPECT_EQ(board->Flash(), Expected(bin));
}

TEST_F(RecoveryTest, WhenEveryReentryFailsTheRunEndsInFehlerAndSaysWhere) {
  // After page 1 the board's supply lead comes off: the chip is gone for good.
  OpenStalling([] { return false; });
  struct Unplugging : Texts {
    sim::Board* board = nullptr;
    void SetPosition(int p) override {
      Texts::SetPosition(p);
      if (p == 2) board->supplyConnected = false;
    }
  } texts;
  texts.board = board.get();
  const FlashResult result = ProgramFlash(UploadProfile(texts, texts, {}));
  EXPECT_EQ(result.failure, FlashFailure::NoEcho);
  EXPECT_TRUE(result.duringRecovery);
  EXPECT_EQ(result.failedAt, RunStep::Page(1));
  EXPECT_EQ(result.pagesWritten, 1);
  EXPECT_TRUE(result.recoveries.empty());
  EXPECT_EQ(texts.status, (std::vector<std::string>{"  ........  ", "   Fehler"}));
  EXPECT_FALSE(PriorityIsRealtime());
}

}  // namespace
}  // namespace quobin
