// Uploads into the simulated ATtiny13 on the virtual clock: hex files made by avr-gcc and
// avr-objcopy, and the binary image the chip's flash must then hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "hex/hex_image.h"
#include "isp/image_pages.h"
#include "isp/profiles.h"
#include "isp/sessions.h"
#include "serial/clock.h"
#include "serial/port.h"
#include "sim/sim_board.h"
#include "tests/isp/sim_run_fixture.h"
#include "tests/isp/upload_fixture.h"
#include "tests/support/module_state.h"

namespace quobin {
namespace {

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
