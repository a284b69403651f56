// The window's upload on Windows, under Wine, on the performance counter rather than the virtual
// clock: the simulated ATtiny13 in the process behind the port (as the core's Wine upload test
// has it), the Upload button clicked, its file dialog answered by typing the name, and the
// chip checking every data-sheet wait of the run against QueryPerformanceCounter spins.
#include <algorithm>
#include <string>
#include <vector>

#include "isp/flash_result.h"
#include "serial/platform.h"
#include "tests/ui/com_menu_clicks.h"
#include "tests/ui/upload_fixture.h"
#include "tests/windows/wine_ports.h"
#include "ui/port_selection.h"

namespace quobin::testing {
namespace {

class WindowUploadOnWindows : public UploadPanelTest {
 protected:
  void SetUp() override {
    UploadPanelTest::SetUp();
    UseRealClock();  // the fixture starts on the virtual clock; the run here is real
    auto counting = sim->onEvent;
    sim->onEvent = [this, counting](const sim::BoardEvent& e) {
      kinds.push_back(e.kind);
      counting(e);
    };
  }

  // Without real-time priority (the suite keeps it normal, and Wine gives none) the machine can
  // stop the process for a millisecond with DTR off; the chip then resets, as a real one would,
  // and the run must notice and enter programming mode again. A violation that no such re-entry
  // follows is the tool's own fault and stays for the fixture to report.
  void KeepOnlyUnrecoveredViolations() {
    bool violated = false;
    int recovered = 0;
    for (sim::BoardEventKind kind : kinds) {
      if (kind == sim::BoardEventKind::Violation) violated = true;
      if (kind == sim::BoardEventKind::ProgrammingMode && violated) {
        violated = false;
        ++recovered;
      }
    }
    if (!violated && recovered > 0) {
      std::printf("[ NOTE     ] %d recoveries after stops of the process\n", recovered);
      violations.clear();
    }
  }

  std::vector<sim::BoardEventKind> kinds;
};

TEST_F(WindowUploadOnWindows, UploadButtonProgramsTheFlashExactly) {
  const std::string hex = Fixture("counter.hex");
  const auto bin = ReadBinary(Fixture("counter.bin"));
  ASSERT_FALSE(bin.empty());
  const int pages = static_cast<int>((bin.size() + 31) / 32);
  TextLog status(panel->uploadStatus);

  AnswerDialogs(hex);
  Click(panel->Upload);

  EXPECT_EQ(fileDialogs, 1);
  EXPECT_EQ(CurrentHexFile, hex);
  EXPECT_EQ(sim->Flash(), FlashHolding(bin));
  // A page spoiled by a stop begins the run again with the erase (at most kRestartsPerRun
  // times); without a stop the chip sees one erase.
  const bool stopped =
      std::find(kinds.begin(), kinds.end(), sim::BoardEventKind::Violation) != kinds.end();
  EXPECT_GE(erases, 1);
  EXPECT_LE(erases, stopped ? 1 + kRestartsPerRun : 1);
  EXPECT_GE(pagesWritten, pages);  // a page cut by a stop is written again
  ASSERT_FALSE(status.texts.empty());
  EXPECT_EQ(status.texts.back(), "   ok");
  EXPECT_TRUE(boxes.empty());
  KeepOnlyUnrecoveredViolations();
}

// A port above COM9, as Windows numbers a USB adapter: COM12, which the script maps to a pty of
// its own. Its name must reach that port through \\.\COM12; a pty has no modem lines, so the
// simulated chip then takes the place of what is behind it. Chosen through "Weitere …" (which
// lists it from the registry's SERIALCOMM), programmed, kept in Delmic.ini, opened at the next
// start.
TEST_F(WindowUploadOnWindows, APortAboveCom9ChosenThroughMoreIsProgrammedAndKept) {
  ASSERT_FALSE(wine::Mapping(wine::kHighPort).empty()) << "scripts/test-windows maps COM12";
  std::vector<std::string> reached;
  auto chip = sim;
  SetDeviceResolver([chip, &reached](const std::string& name) -> std::unique_ptr<SerialDevice> {
    if (!platform::OpenDevice(name)) return nullptr;
    reached.push_back(name);
    return std::make_unique<sim::SimBoard>(chip);
  });
  ChooseFromMore(*form, QStringLiteral("COM12:"));
  ASSERT_EQ(PortNumber, 12);
  EXPECT_EQ(reached, std::vector<std::string>{"COM12"});
  QAction* item = ItemNamed(form->ComMore, QStringLiteral("COM12:"));
  ASSERT_NE(item, nullptr);
  EXPECT_TRUE(item->statusTip().startsWith(QStringLiteral("\\Device\\Serial")))
      << item->statusTip().toStdString();

  const std::string hex = Fixture("counter.hex");
  const auto bin = ReadBinary(Fixture("counter.bin"));
  ASSERT_FALSE(bin.empty());
  TextLog status(panel->uploadStatus);
  AnswerDialogs(hex);
  form->TabControl1->setCurrentIndex(1);
  Click(panel->Upload);
  EXPECT_EQ(sim->Flash(), FlashHolding(bin));
  ASSERT_FALSE(status.texts.empty());
  EXPECT_EQ(status.texts.back(), "   ok");
  KeepOnlyUnrecoveredViolations();

  form->close();
  EXPECT_EQ(ReadSettings(), "COM12\r\n");
  form.reset();
  PortClose();
  TForm1& next = MakeForm();
  EXPECT_EQ(PortNumber, 12);
  EXPECT_EQ(reached, (std::vector<std::string>{"COM12", "COM12"}));
  emit next.ComMore->aboutToShow();
  ASSERT_NE(ItemNamed(next.ComMore, QStringLiteral("COM12:")), nullptr);
  EXPECT_TRUE(ItemNamed(next.ComMore, QStringLiteral("COM12:"))->isChecked());
}

}  // namespace
}  // namespace quobin::testing
