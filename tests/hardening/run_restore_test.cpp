// Every way out of a programming run through the window leaves normal priority, the lines
// idle and the run's guard released: a read error during the load, a chip that does not
// answer, clicks and commands arriving at the run's message points.
#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hex/hex_image.h"
#include "isp/isp.h"
#include "sim/sim_board.h"
#include "tests/hardening/dialog_answer.h"
#include "tests/ui/form_fixture.h"
#include "ui/flash_run.h"
#include "ui/panel_program.h"
#include "ui/panel_upload.h"
#include "ui/port_selection.h"

namespace quobin::testing {
namespace {

namespace fs = std::filesystem;

std::string Fixture(const std::string& name) {
  return std::string(QUOBIN_FIXTURES_DIR) + "/" + name;
}

class RunRestoreTest : public FormFixture {
 protected:
  void SetUp() override {
    FormFixture::SetUp();
    ResetFlashImage();
    ResetUploadState();
    sim = sim::InstallSimBoard();
    sim->onEvent = [this](const sim::BoardEvent& e) {
      if (e.kind == sim::BoardEventKind::ChipErased) ++erases;
      if (e.kind == sim::BoardEventKind::PageWritten) ++pages;
      if (e.kind == sim::BoardEventKind::Violation) violations.push_back(e.text);
    };
    TForm1& f = MakeForm();
    f.show();
    f.TabControl1->setCurrentIndex(1);
  }

  // Checks the state every way out of a run must leave (the terminal's timer stays off unless
  // the terminal was chosen meanwhile).
  void ExpectRestored(bool powered, bool terminalTimer = false) {
    EXPECT_FALSE(PriorityIsRealtime());
    EXPECT_FALSE(ProgrammingHandlerActive());
    EXPECT_FALSE(sim->Dtr());
    EXPECT_FALSE(sim->BreakOn());
    EXPECT_EQ(sim->Powered(), powered);
    EXPECT_EQ(form->PanelUpload->ProgressBar2->value(), 0);
    EXPECT_EQ(form->Timer1->isActive(), terminalTimer);
  }

  void Click(QPushButton* b) { QTest::mouseClick(b, Qt::LeftButton); }
  std::string Status() const { return form->PanelUpload->Edit6->text().toStdString(); }

  std::shared_ptr<sim::Board> sim;
  int erases = 0;
  int pages = 0;
  std::vector<std::string> violations;
};

TEST_F(RunRestoreTest, ReadErrorDuringTheLoad) {
  // Linux's /proc/self/mem is a regular file whose first read fails (address 0 is unmapped).
  const std::string path = "/proc/self/mem";
  std::error_code error;
  if (!fs::is_regular_file(path, error)) GTEST_SKIP() << "no " << path << " here, so no read fails";
  form->Timer1->start();
  CurrentHexFile = path;
  DialogAnswerer answers("");
  Click(form->PanelUpload->Button7);
  ASSERT_EQ(answers.boxes.size(), 1u);  // the read error's box
  EXPECT_EQ(erases, 0);
  ExpectRestored(false);  // the upload took the lines off before it loaded
}

TEST_F(RunRestoreTest, ChipThatDoesNotAnswer) {
  sim->supplyConnected = false;
  CurrentHexFile = Fixture("blink.hex");
  Click(form->PanelUpload->Button7);
  EXPECT_EQ(Status(), kStatusFailed);
  EXPECT_EQ(erases, 0);
  ExpectRestored(true);  // RTS on, though no supply reaches the board
  sim->supplyConnected = true;
  std::filesystem::copy_file(Fixture("blink.hex"), kBootloaderFile);
  sim->supplyConnected = false;
  form->TabControl1->setCurrentIndex(6);
  Click(form->PanelProgram->ProgramHex);
  EXPECT_EQ(form->PanelProgram->Edit4->text().toStdString(), kStatusFailed);
  EXPECT_FALSE(PriorityIsRealtime());
  EXPECT_FALSE(ProgrammingHandlerActive());
  EXPECT_FALSE(sim->Dtr());
  EXPECT_FALSE(sim->BreakOn());
}

// Something the person does while the run lets the window's messages through.
struct MidRunAction {
  const char* name;
  std::function<void(TForm1&)> act;
  bool terminalChosen = false;
};

class ActionsDuringARun : public RunRestoreTest,
                          public ::testing::WithParamInterface<MidRunAction> {};

TEST_P(ActionsDuringARun, LeaveTheRunWhole) {
  CurrentHexFile = Fixture("blink.hex");
  std::filesystem::copy_file(Fixture("counter.hex"), kBootloaderFile);
  int messagePoints = 0;
  // At every message point of the run (the timer fires whenever messages go through).
  QTimer during;
  during.setInterval(0);
  QObject::connect(&during, &QTimer::timeout, [&] {
    if (!ProgrammingHandlerActive()) return;
    ++messagePoints;
    GetParam().act(*form);
  });
  during.start();
  Click(form->PanelUpload->Button7);
  during.stop();
  EXPECT_GE(messagePoints, 1);
  EXPECT_EQ(Status(), kStatusOk);
  EXPECT_EQ(erases, 1);
  EXPECT_GE(pages, 1);
  EXPECT_TRUE(violations.empty()) << violations.front();
  ExpectRestored(true, GetParam().terminalChosen);
  // The COM item ticked is the port the run used.
  EXPECT_TRUE(form->ComItems()[2]->isChecked());
  EXPECT_EQ(PortNumber, 3);
}

INSTANTIATE_TEST_SUITE_P(
    Actions, ActionsDuringARun,
    ::testing::Values(
        MidRunAction{"ProgrammingButtons",
                     [](TForm1& f) {
                       QTest::mouseClick(f.PanelUpload->Button7, Qt::LeftButton);
                       f.PanelProgram->ProgramHex->click();
                     }},
        MidRunAction{"ComCommand", [](TForm1& f) { f.ComItems()[2]->trigger(); }},
        MidRunAction{"ComCommandOfAnotherPort", [](TForm1& f) { f.ComItems()[4]->trigger(); }},
        MidRunAction{"TerminalTab", [](TForm1& f) { f.TabControl1->setCurrentIndex(2); }, true},
        MidRunAction{"InterfaceTab", [](TForm1& f) { f.TabControl1->setCurrentIndex(3); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quobin::testing
