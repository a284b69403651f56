// A programming run through a real Win32 COM port whose adapter is pulled out after the echo.
// The port is COM3 as scripts/test-windows maps it under Wine, a pty whose far end pulls out
// when a byte reaches it; the chip is the simulated board, fed the same calls as long as the
// adapter carries them. A pty has no modem lines, so CTS comes from the board; whether the
// device is gone is the Win32 backend's own finding.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "hex/hex_image.h"
#include "isp/image_pages.h"
#include "isp/profiles.h"
#include "isp/sessions.h"
#include "serial/clock.h"
#include "serial/port.h"
#include "sim/sim_board.h"
#include "tests/windows/wine_ports.h"

namespace quobin {
namespace {

std::string Fixture(const std::string& name) {
  return std::string(QUOBIN_FIXTURES_DIR) + "/" + name;
}

// The simulated board behind the adapter: every call goes out through the adapter and, while
// the adapter is there, on to the board. Received bytes and CTS are the board's.
class BoardBehindAdapter final : public SerialDevice {
 public:
  BoardBehindAdapter(std::unique_ptr<SerialDevice> adapter, std::shared_ptr<sim::Board> board)
      : adapter_(std::move(adapter)), board_(std::move(board)) {}

  SerialDevice& adapter() { return *adapter_; }

  bool Configure(std::string_view control) override {
    return adapter_->Configure(control) && board_.Configure(control);
  }
  LineSettings CurrentSettings() const override { return board_.CurrentSettings(); }
  bool ApplySettings(const LineSettings& s) override {
    return adapter_->ApplySettings(s) && board_.ApplySettings(s);
  }
  void SetTimeouts(std::uint32_t c) override {
    adapter_->SetTimeouts(c);
    board_.SetTimeouts(c);
  }
  void SendByte(std::uint8_t v) override {
    adapter_->SendByte(v);
    if (Carries()) board_.SendByte(v);
  }
  int ReadByte() override { return Carries() ? board_.ReadByte() : -1; }
  void Purge() override {
    adapter_->Purge();
    if (Carries()) board_.Purge();
  }
  std::uint32_t InputCount() override { return Carries() ? board_.InputCount() : 0; }
  void SetDtr(bool on) override {
    adapter_->SetDtr(on);
    if (Carries()) board_.SetDtr(on);
  }
  void SetRts(bool on) override {
    adapter_->SetRts(on);
    if (Carries()) board_.SetRts(on);
  }
  void SetBreak(bool on) override {
    adapter_->SetBreak(on);
    if (Carries()) board_.SetBreak(on);
  }
  bool ReadCts() override {
    adapter_->ReadCts();
    return Carries() && board_.ReadCts();
  }
  bool Vanished() const override { return adapter_->Vanished(); }
  std::string LineCallError() const override { return adapter_->LineCallError(); }
  int LineCallErrorNumber() const override { return adapter_->LineCallErrorNumber(); }

 private:
  bool Carries() const { return !adapter_->Vanished(); }

  std::unique_ptr<SerialDevice> adapter_;
  sim::SimBoard board_;
};

struct Texts : StatusSink, ProgressSink {
  std::vector<std::string> status;
  void ShowStatus(const std::string& t) override { status.push_back(t); }
  void SetMaximum(int) override {}
  void SetPosition(int) override {}
};

class PulledAdapter : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!wine::UnderWine()) GTEST_SKIP() << "needs the Wine port mapping of scripts/test-windows";
    const std::string target = wine::Mapping(wine::kPullablePort);
    ASSERT_FALSE(target.empty()) << "COM3 is not mapped; run scripts/test-windows";
    ASSERT_NE(target.rfind("/dev/", 0), 0u) << "COM3 maps to " << target;
    UseVirtualClock();
    SetPriorityPlatformCalls(false);
    ResetFlashImage();
    board = std::make_shared<sim::Board>();
    auto b = board;
    SetDeviceResolver([b](const std::string& name) -> std::unique_ptr<SerialDevice> {
      std::unique_ptr<SerialDevice> adapter = ResolvePlatformDevice(name);
      if (!adapter) return nullptr;
      return std::make_unique<BoardBehindAdapter>(std::move(adapter), b);
    });
  }
  void TearDown() override {
    PortClose();
    SetDeviceResolver({});
    SetPriorityPlatformCalls(true);
  }
  std::shared_ptr<sim::Board> board;
};

TEST_F(PulledAdapter, RunStopsAfterThePageAtWhichTheAdapterWentAndReportsNoSuccess) {
  std::ifstream in(Fixture("counter.bin"), std::ios::binary);
  const std::vector<std::uint8_t> bin{std::istreambuf_iterator<char>(in),
                                      std::istreambuf_iterator<char>()};
  ASSERT_TRUE(LoadHexFile(Fixture("counter.hex")));
  const int pages = PageCount(ImageTop);
  ASSERT_GE(pages, 4);
  std::array<std::uint8_t, sim::Attiny13Chip::kFlashBytes> image;
  image.fill(0xFF);
  std::copy(bin.begin(), bin.end(), image.begin());

  // -1: left in. The first case shows that the run through the adapter succeeds as long as
  // the adapter stays.
  for (const int pullAfterPage : {-1, 1}) {
    SCOPED_TRACE("pulled after page " + std::to_string(pullAfterPage));
    ASSERT_EQ(PortOpen("COM3:9600,N,8,1"), 1);
    PortSetTimeouts(300);
    PortSetRts(1);  // as the window leaves the port after start-up
    auto* port = dynamic_cast<BoardBehindAdapter*>(PortDevice());
    ASSERT_NE(port, nullptr);
    std::vector<int> written;
    bool echoed = false, pulled = false;
    board->onEvent = [&](const sim::BoardEvent& e) {
      if (e.kind == sim::BoardEventKind::ProgrammingMode) echoed = true;
      if (e.kind != sim::BoardEventKind::PageWritten) return;
      written.push_back(e.page);
      if (e.page == pullAfterPage) pulled = wine::PullAdapter(port->adapter());
    };

    Texts texts;
    const bool ok = ProgramFlash(UploadProfile(texts, texts, {})).ok();
    board->onEvent = nullptr;

    EXPECT_TRUE(echoed);
    if (pullAfterPage < 0) {
      EXPECT_TRUE(ok);
      EXPECT_EQ(PortVanished(), 0);
      EXPECT_EQ(written.size(), static_cast<std::size_t>(pages));
      EXPECT_EQ(board->Flash(), image);
      for (const auto& v : board->Violations()) ADD_FAILURE() << v.timeMs << " ms: " << v.text;
      EXPECT_EQ(texts.status, (std::vector<std::string>{kStatusBusy, kStatusOk}));
    } else {
      ASSERT_TRUE(pulled) << "the pty peer of COM3 did not pull out";
      EXPECT_FALSE(ok);
      EXPECT_EQ(PortVanished(), 1);
      EXPECT_EQ(written, (std::vector<int>{0, 1}));
      EXPECT_EQ(texts.status, (std::vector<std::string>{kStatusBusy, kStatusFailed}));
    }
    // The pty refused every DTR call; that is no vanishing, and the reason stays the refusal.
    EXPECT_NE(PortDevice()->LineCallError(), "");
    PortClose();
  }
}

}  // namespace
}  // namespace quobin
