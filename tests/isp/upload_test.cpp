// Uploads into the simulated ATtiny13 on the virtual clock: hex files made by avr-gcc and
// avr-objcopy, and the binary image the chip's flash must then hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "hex/hex_image.h"
#include "isp/isp.h"
#include "serial/clock.h"
#include "serial/port.h"
#include "sim/sim_board.h"
#include "tests/isp/sim_run_fixture.h"
#include "tests/support/module_state.h"

namespace quobin {
namespace {

// The flash after an upload of `bin`: its bytes, erased flash after them.
std::array<std::uint8_t, sim::Attiny13Chip::kFlashBytes> Expected(
    const std::vector<std::uint8_t>& bin) {
  std::array<std::uint8_t, sim::Attiny13Chip::kFlashBytes> flash;
  flash.fill(0xFF);
  std::copy(bin.begin(), bin.end(), flash.begin());
  return flash;
}

struct Texts : StatusSink, ProgressSink {
  std::vector<std::string> status;
  std::vector<std::string> progress;
  void ShowStatus(const std::string& t) override { status.push_back(t); }
  void SetMaximum(int m) override { progress.push_back("max:" + std::to_string(m)); }
  void SetPosition(int p) override { progress.push_back(std::to_string(p)); }
};

class UploadTest : public testing::ModuleStateTest {
 protected:
  void SetUp() override {
    ModuleStateTest::SetUp();
    board = sim::InstallSimBoard();
    board->onEvent = [this](const sim::BoardEvent& e) { events.push_back(e); };
    ASSERT_EQ(PortOpen("COM1:9600,N,8,1"), 1);
    PortSetTimeouts(300);
    PortSetRts(1);  // as the window leaves the port after start-up
  }
  int Pages(sim::BoardEventKind kind) const {
    int n = 0;
    for (const auto& e : events) n += e.kind == kind;
    return n;
  }
  std::shared_ptr<sim::Board> board;
  std::vector<sim::BoardEvent> events;
};

struct UploadCase {
  const char* fixture;
  bool bootloader;
};

void PrintTo(const UploadCase& c, std::ostream* os) {
  *os << c.fixture << (c.bootloader ? " by the bootloader button" : " by an upload");
}

class UploadFixture : public UploadTest, public ::testing::WithParamInterface<UploadCase> {};

TEST_P(UploadFixture, FlashEqualsTheObjcopyImage) {
  const UploadCase c = GetParam();
  const auto bin = ReadBinary(Fixture(std::string(c.fixture) + ".bin"));
  ASSERT_FALSE(bin.empty());
  ASSERT_TRUE(LoadHexFile(Fixture(std::string(c.fixture) + ".hex")));
  // A program already in the chip: the erase must clear it, or its zeros would survive.
  std::vector<std::uint8_t> old(sim::Attiny13Chip::kFlashBytes, 0x00);
  board->SetFlash(old.data(), old.size());
  if (c.bootloader) board->SetResHeldToGround(true, ClockMs());

  Texts texts;
  const FlashProfile profile =
      c.bootloader ? BootloaderProfile(texts, texts, {}) : UploadProfile(texts, texts, {});
  EXPECT_TRUE(ProgramFlash(profile));

  EXPECT_EQ(board->Flash(), Expected(bin));
  for (const auto& v : board->Violations()) ADD_FAILURE() << v.timeMs << " ms: " << v.text;
  EXPECT_EQ(texts.status, (std::vector<std::string>{"  ........  ", "   ok"}));
  const int pages = PageCount(ImageTop);
  EXPECT_EQ(pages, static_cast<int>((bin.size() + 31) / 32));
  EXPECT_EQ(Pages(sim::BoardEventKind::PageWritten), pages);
  EXPECT_EQ(Pages(sim::BoardEventKind::ChipErased), 1);
  std::vector<std::string> progress{"max:" + std::to_string(pages)};
  for (int p = 1; p <= pages; ++p) progress.push_back(std::to_string(p));
  progress.push_back("0");
  EXPECT_EQ(texts.progress, progress);
  // The run ends with the supply on and DTR off: a millisecond later the chip runs, unless
  // RES is held.
  WaitMs(2);
  board->Advance(ClockMs());
  EXPECT_EQ(board->State(), c.bootloader ? sim::ChipState::Reset : sim::ChipState::Running);
}

INSTANTIATE_TEST_SUITE_P(Programs, UploadFixture,
                         ::testing::Values(UploadCase{"counter", false}, UploadCase{"blink", false},
                                           UploadCase{"fullflash", false},
                                           UploadCase{"counter", true}, UploadCase{"blink", true}),
                         [](const auto& info) {
                           return std::string(info.param.fixture) +
                                  (info.param.bootloader ? "_bootloader" : "_upload");
                         });

// The image to write is the caller's: the loaded hex file stays as it was and is not sent.
TEST_F(UploadTest, AnImageGivenToTheRunIsWhatLandsNotTheLoadedFile) {
  ASSERT_TRUE(LoadHexFile(Fixture("blink.hex")));
  const auto loaded = FlashImage;
  const std::uint16_t loadedTop = ImageTop;
  std::vector<std::uint8_t> image(70);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(3 * i + 1);
  Texts texts;
  EXPECT_TRUE(ProgramFlash(UploadProfile(texts, texts, {}), image,
                           static_cast<std::uint16_t>(image.size() - 1)));
  EXPECT_EQ(board->Flash(), Expected(image));
  EXPECT_EQ(Pages(sim::BoardEventKind::PageWritten), 3);
  EXPECT_EQ(FlashImage, loaded);
  EXPECT_EQ(ImageTop, loadedTop);
  for (const auto& v : board->Violations()) ADD_FAILURE() << v.timeMs << " ms: " << v.text;
}

TEST_F(UploadTest, AChipThatDoesNotAnswerKeepsItsFlashAndGivesFehler) {
  const auto before = ReadBinary(Fixture("counter.bin"));
  board->SetFlash(before.data(), before.size());
  const auto flash = board->Flash();
  ASSERT_TRUE(LoadHexFile(Fixture("blink.hex")));
  board->supplyConnected = false;  // the board's supply lead is off: the chip never wakes

  Texts texts;
  EXPECT_FALSE(ProgramFlash(UploadProfile(texts, texts, {})));
  EXPECT_EQ(texts.status, (std::vector<std::string>{"  ........  ", "   Fehler"}));
  EXPECT_EQ(texts.progress, (std::vector<std::string>{"0"}));
  EXPECT_EQ(board->Flash(), flash);
  EXPECT_EQ(Pages(sim::BoardEventKind::ChipErased), 0);
  EXPECT_FALSE(PriorityIsRealtime());
}

TEST_F(UploadTest, NoPortOpenGivesFehler) {
  PortClose();
  ASSERT_TRUE(LoadHexFile(Fixture("blink.hex")));
  Texts texts;
  EXPECT_FALSE(ProgramFlash(BootloaderProfile(texts, texts, {})));
  EXPECT_EQ(texts.status.back(), "   Fehler");
}

}  // namespace
}  // namespace quobin

namespace quobin {
namespace {

// The simulated board behind a cable that can be pulled: once gone, every call does nothing
// and the device says it has vanished, as an unplugged adapter or a closed board socket does.
class PullableCable final : public SerialDevice {
 public:
  PullableCable(std::shared_ptr<sim::Board> board, std::shared_ptr<bool> gone)
      : inner_(std::move(board)), gone_(std::move(gone)) {}
  LineSettings CurrentSettings() const override { return inner_.CurrentSettings(); }
  bool ApplySettings(const LineSettings& s) override { return !*gone_ && inner_.ApplySettings(s); }
  void SetTimeouts(std::uint32_t c) override { inner_.SetTimeouts(c); }
  void SendByte(std::uint8_t v) override {
    if (!*gone_) inner_.SendByte(v);
  }
  int ReadByte() override { return *gone_ ? -1 : inner_.ReadByte(); }
  void Purge() override {
    if (!*gone_) inner_.Purge();
  }
  std::uint32_t InputCount() override { return *gone_ ? 0 : inner_.InputCount(); }
  void SetDtr(bool on) override {
    if (!*gone_) inner_.SetDtr(on);
  }
  void SetRts(bool on) override {
    if (!*gone_) inner_.SetRts(on);
  }
  void SetBreak(bool on) override {
    if (!*gone_) inner_.SetBreak(on);
  }
  bool ReadCts() override { return !*gone_ && inner_.ReadCts(); }
  bool Vanished() const override { return *gone_; }

 private:
  sim::SimBoard inner_;
  std::shared_ptr<bool> gone_;
};

TEST_F(UploadTest, ABoardUnpluggedMidRunStopsAfterThatPageAndGivesFehler) {
  auto gone = std::make_shared<bool>(false);
  SetDeviceResolver([this, gone](const std::string&) -> std::unique_ptr<SerialDevice> {
    return std::make_unique<PullableCable>(board, gone);
  });
  ASSERT_EQ(PortOpen("COM1:9600,N,8,1"), 1);
  PortSetTimeouts(300);
  PortSetRts(1);
  board->onEvent = [&](const sim::BoardEvent& e) {
    if (e.kind == sim::BoardEventKind::PageWritten) *gone = true;  // pulled after page 0
  };
  ASSERT_TRUE(LoadHexFile(Fixture("counter.hex")));
  ASSERT_GT(PageCount(ImageTop), 2);

  Texts texts;
  const double start = ClockMs();
  EXPECT_FALSE(ProgramFlash(UploadProfile(texts, texts, {})));
  EXPECT_EQ(texts.status.back(), "   Fehler");
  // After the page in flight, only the closing pulse train is timed.
  const double pageMs = 4 * 33 * 8 * 4 * 0.15;
  EXPECT_LT(ClockMs() - start, 400 + 100 + 10 + 0.4 * (51 + 151 + 31 + 31 + 201) + 4 * 4.8 +
                                   2 * 4 * 4.8 + 2 * (pageMs + 0.4 * 31) + 0.4 * 31 + 50);
  EXPECT_EQ(texts.progress,
            (std::vector<std::string>{"max:" + std::to_string(PageCount(ImageTop)), "1", "0"}));
  EXPECT_FALSE(PriorityIsRealtime());
}

TEST_F(UploadTest, PortVanishedFollowsTheDevice) {
  auto gone = std::make_shared<bool>(false);
  SetDeviceResolver([this, gone](const std::string&) -> std::unique_ptr<SerialDevice> {
    return std::make_unique<PullableCable>(board, gone);
  });
  ASSERT_EQ(PortOpen("COM1:9600,N,8,1"), 1);
  EXPECT_EQ(PortVanished(), 0);
  *gone = true;
  EXPECT_EQ(PortVanished(), 1);
  PortClose();
  EXPECT_EQ(PortVanished(), 0);
}

}  // namespace
}  // namespace quobin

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
  EXPECT_EQ(result.recoveries[0].page, 1);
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
  EXPECT_EQ(result.recoveries[0].page, 1);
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
  const FlashResult result = ProgramEeprom(FastProfile(texts, texts, {}), image);
  EXPECT_TRUE(result);
  ASSERT_EQ(result.recoveries.size(), 1u);
  EXPECT_EQ(result.recoveries[0].eepromAddress, 20) << "the eleventh byte given";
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
  EXPECT_EQ(result.recoveries[0].page, 1);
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
  for (const FlashRecovery& r : result.recoveries) {
    EXPECT_EQ(r.page, 1);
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
  EXPECT_EQ(result.recoveries[0].page, kRecoveryAtStart);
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
  EXPECT_EQ(result.failedPage, 1);
  EXPECT_EQ(result.pagesWritten, 1);
  EXPECT_TRUE(result.recoveries.empty());
  EXPECT_EQ(texts.status, (std::vector<std::string>{"  ........  ", "   Fehler"}));
  EXPECT_FALSE(PriorityIsRealtime());
}

}  // namespace
}  // namespace quobin
