// The window's upload through an FTDI cable, on the real clock, as a user's click runs it: the
// event loop, the run, the bit-bang device and the FT232R's model with its USB round trips, on
// the simulated board. The adapter's clock times the lines, so the flash lands exactly and the
// chip objects to nothing, in either profile.
#include <QAction>

#include "serial/clock.h"
#include "tests/isp/ftdi_run_fixture.h"
#include "tests/ui/upload_fixture.h"
#include "ui/chip_menu.h"
#include "ui/chip_settings.h"
#include "ui/ftdi_run.h"

namespace quobin::testing {
namespace {

// RES held at GND: longer than any run keeps DTR off outside its restart.
constexpr double kResHeldMs = 100;

class CableUploadRealClockTest : public UploadPanelTest {
 protected:
  void SetUp() override {
    UploadPanelTest::SetUp();
    UseRealClock();
  }
  void TearDown() override {
    SetFtdiBusOpener({});
    UploadPanelTest::TearDown();
  }
};

TEST_F(CableUploadRealClockTest, AnUploadThroughTheCableLandsExactlyInEitherProfile) {
  ChipMenu* menu = form->Chip1;
  menu->ftdiBitbangItem->trigger();
  ASSERT_TRUE(CurrentChipSettings.ftdiBitbang);
  const auto bin = ReadBinary(Fixture("counter.bin"));
  for (bool fast : {false, true}) {
    SCOPED_TRACE(fast ? "fast" : "upload profile");
    if (CurrentChipSettings.fastUpload != fast) menu->fastUploadItem->trigger();
    ASSERT_EQ(CurrentChipSettings.fastUpload, fast);
    std::vector<std::uint8_t> old(sim::Attiny13Chip::kFlashBytes, 0x00);
    sim->SetFlash(old.data(), old.size());
    erases = pagesWritten = 0;
    // RES held at GND, as an FT232R's erratum needs (its refusal has tests in isp/).
    sim->SetResetHoldMs(kResHeldMs);
    auto model = std::make_shared<sim::Ft232rModel>(sim);
    SetFtdiBusOpener([&](const std::string&, FtdiOpenFailure&) -> std::unique_ptr<FtdiBus> {
      return std::make_unique<SharedFtdiBus>(model);
    });
    AnswerDialogs(Fixture("counter.hex"));
    Click(panel->Upload);
    EXPECT_EQ(panel->uploadStatus->text(), "   ok") << panel->uploadStatus->toolTip().toStdString();
    EXPECT_EQ(sim->Flash(), FlashHolding(bin));
    const sim::Ft232rPlayed& played = model->Played();
    EXPECT_GT(played.samples, 0) << "the run went through the cable";
    // One erase and each page once: no recovery; the chip objected to nothing (TearDown).
    EXPECT_EQ(erases, 1);
    EXPECT_EQ(pagesWritten, static_cast<int>((bin.size() + 31) / 32));
    EXPECT_TRUE(model->DriverGivenBack());
    EXPECT_NE(dynamic_cast<sim::SimBoard*>(PortDevice()), nullptr) << "the port open again";
  }
}

}  // namespace
}  // namespace quobin::testing
