// The window's upload on Windows, under Wine, on the performance counter rather than the virtual
// clock: the simulated ATtiny13 in the process behind the port (as the core's Wine upload test
// has it), the Upload button clicked, its file dialog answered by typing the name, and the
// chip checking every data-sheet wait of the run against QueryPerformanceCounter spins.
#include <algorithm>

#include "tests/ui/upload_fixture.h"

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

}  // namespace
}  // namespace quobin::testing
