// Every way out of a programming run through the window leaves normal priority, the lines
// idle and the run's guard released: a read error during the load, a chip that does not
// answer, clicks and commands arriving at the run's message points.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hex/hex_image.h"
#include "serial/port.h"
#include "sim/sim_board.h"
#include "tests/hardening/dialog_answer.h"
#include "tests/hardening/fault_devices.h"
#include "tests/ui/form_fixture.h"
#include "ui/flash_run.h"
#include "ui/panel_fuses.h"
#include "ui/panel_interface.h"
#include "ui/panel_oszi.h"
#include "ui/panel_ports.h"
#include "ui/panel_program.h"
#include "ui/panel_terminal.h"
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
  std::string Status() const { return form->PanelUpload->uploadStatus->text().toStdString(); }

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
  Click(form->PanelUpload->reloadButton);
  ASSERT_EQ(answers.boxes.size(), 1u);  // the read error's box
  EXPECT_EQ(erases, 0);
  ExpectRestored(false);  // the upload took the lines off before it loaded
}

TEST_F(RunRestoreTest, ChipThatDoesNotAnswer) {
  sim->supplyConnected = false;
  CurrentHexFile = Fixture("blink.hex");
  Click(form->PanelUpload->reloadButton);
  EXPECT_EQ(Status(), kStatusFailed);
  EXPECT_EQ(erases, 0);
  ExpectRestored(true);  // RTS on, though no supply reaches the board
  sim->supplyConnected = true;
  std::filesystem::copy_file(Fixture("blink.hex"), kBootloaderFile);
  sim->supplyConnected = false;
  form->TabControl1->setCurrentIndex(6);
  Click(form->PanelProgram->ProgramHex);
  EXPECT_EQ(form->PanelProgram->bootloaderStatus->text().toStdString(), kStatusFailed);
  EXPECT_FALSE(PriorityIsRealtime());
  EXPECT_FALSE(ProgrammingHandlerActive());
  EXPECT_FALSE(sim->Dtr());
  EXPECT_FALSE(sim->BreakOn());
}

// Something the person does, or a timer does, while the run lets the window's messages
// through; `after` checks what the window shows once the run is over.
struct MidRunAction {
  const char* name;
  std::function<void(TForm1&)> act;
  std::function<void(TForm1&)> after = [](TForm1&) {};
};

void PrintTo(const MidRunAction& a, std::ostream* os) {
  *os << a.name;
}

class ActionsDuringARun : public RunRestoreTest,
                          public ::testing::WithParamInterface<MidRunAction> {};

// Whatever arrives at the run's message points leaves the port alone (not one call reaches
// the device meanwhile), and the run writes every page and ends in "   ok".
TEST_P(ActionsDuringARun, LeaveThePortAloneAndTheRunWhole) {
  // The port reopened through a wrapper that counts the calls reaching the board.
  auto calls = std::make_shared<VanishPlan>();  // never vanishes
  DeviceResolver simResolver = SetDeviceResolver({});
  SetDeviceResolver([simResolver, calls](const std::string& name) -> std::unique_ptr<SerialDevice> {
    std::unique_ptr<SerialDevice> device = simResolver(name);
    if (!device) return nullptr;
    return std::make_unique<VanishingDevice>(std::move(device), calls);
  });
  form->com3Item->trigger();
  ASSERT_EQ(PortNumber, 3);
  form->PanelTerminal->DTRsel->setChecked(false);  // as at creation: only RTSsel ticked
  CurrentHexFile = Fixture("blink.hex");
  std::filesystem::copy_file(Fixture("counter.hex"), kBootloaderFile);
  int messagePoints = 0;
  // At every message point of the run (the timer fires whenever messages go through).
  QTimer during;
  during.setInterval(0);
  QObject::connect(&during, &QTimer::timeout, [&] {
    if (!ProgrammingHandlerActive()) return;
    ++messagePoints;
    const long before = calls->calls;
    GetParam().act(*form);
    EXPECT_EQ(calls->calls, before) << "the port was used at a message point";
  });
  during.start();
  Click(form->PanelUpload->reloadButton);
  during.stop();
  EXPECT_GE(messagePoints, 1);
  EXPECT_EQ(Status(), kStatusOk);
  EXPECT_EQ(erases, 1);
  EXPECT_GE(pages, 1);
  EXPECT_TRUE(violations.empty()) << violations.front();
  ExpectRestored(true);
  // The window stays where the run began, the COM item ticked is the port the run used.
  EXPECT_EQ(form->TabControl1->currentIndex(), 1);
  EXPECT_TRUE(form->PanelUpload->isVisible());
  EXPECT_TRUE(form->ComItems()[2]->isChecked());
  EXPECT_EQ(PortNumber, 3);
  GetParam().after(*form);
}

// The boxes show the ticks they had: a refused click does not leave them lying about a line.
void ExpectUntouchedBoxes(TForm1& f) {
  for (QCheckBox* box :
       {f.PanelTerminal->DTRsel, f.PanelTerminal->TXDsel, f.PanelInterface->ddrb0Box,
        f.PanelInterface->portb0Box, f.PanelPorts->CheckBoxDTR, f.PanelPorts->CheckBoxTXD}) {
    EXPECT_FALSE(box->isChecked()) << box->objectName().toStdString();
  }
  EXPECT_TRUE(f.PanelTerminal->RTSsel->isChecked());
}

INSTANTIATE_TEST_SUITE_P(
    Actions, ActionsDuringARun,
    ::testing::Values(
        MidRunAction{"ProgrammingButtons",
                     [](TForm1& f) {
                       QTest::mouseClick(f.PanelUpload->reloadButton, Qt::LeftButton);
                       f.PanelProgram->ProgramHex->click();
                     }},
        MidRunAction{"ComCommand", [](TForm1& f) { f.ComItems()[2]->trigger(); }},
        MidRunAction{"ComCommandOfAnotherPort", [](TForm1& f) { f.ComItems()[4]->trigger(); }},
        MidRunAction{"TerminalTab", [](TForm1& f) { f.TabControl1->setCurrentIndex(2); }},
        MidRunAction{"StartTab", [](TForm1& f) { f.TabControl1->setCurrentIndex(0); }},
        MidRunAction{"InterfaceSelection", [](TForm1& f) { f.TabControl1Change(6); }},
        MidRunAction{"BaudBox",
                     [](TForm1& f) {
                       QTest::keyClicks(f.PanelTerminal->BaudSel->lineEdit(), "19200");
                       f.PanelTerminal->BaudSelChange();
                     },
                     [](TForm1& f) {
                       EXPECT_EQ(f.PanelTerminal->BaudSel->currentText(), QStringLiteral("9600"));
                     }},
        MidRunAction{"LineBoxes",
                     [](TForm1& f) {
                       f.PanelTerminal->DTRsel->click();
                       f.PanelTerminal->RTSsel->click();
                       f.PanelTerminal->TXDsel->click();
                       f.PanelPorts->CheckBoxDTR->click();
                       f.PanelPorts->CheckBoxTXD->click();
                     },
                     ExpectUntouchedBoxes},
        MidRunAction{"TerminalKeys",
                     [](TForm1& f) {
                       QTest::keyClicks(f.PanelTerminal->MemoTextOut, "ab");
                       QTest::keyClicks(f.PanelTerminal->MemoBinOut, "65");
                       QTest::keyClick(f.PanelTerminal->MemoBinOut, Qt::Key_Return);
                       f.PanelTerminal->Memo3OnkeyPress('c');
                       f.PanelTerminal->Memo1OnkeyPress(13);
                     },
                     [](TForm1& f) {
                       // Nothing typed went out, so the memos show none of it.
                       EXPECT_EQ(f.PanelTerminal->MemoTextOut->toPlainText(), QString());
                       EXPECT_EQ(f.PanelTerminal->MemoBinOut->toPlainText(), QString());
                     }},
        MidRunAction{"TimerTicks",
                     [](TForm1& f) {
                       f.PanelTerminal->Timer1Timer();
                       f.PanelInterface->Timer2Timer();
                     }},
        MidRunAction{"InterfaceControls",
                     [](TForm1& f) {
                       f.PanelInterface->ddrb0Box->click();
                       f.PanelInterface->portb0Box->click();
                       f.PanelInterface->ScrollBar1->setValue(77);
                       f.PanelInterface->pwmInitButton->click();
                     },
                     [](TForm1& f) {
                       ExpectUntouchedBoxes(f);
                       EXPECT_EQ(f.PanelInterface->ScrollBar1->value(), 0);
                       EXPECT_EQ(f.PanelInterface->Label13->text(), QStringLiteral("0"));
                     }},
        MidRunAction{
            "ServiceButtons",
            [](TForm1& f) {
              for (QPushButton* b :
                   {f.PanelOszi->Button4, f.PanelOszi->Button5, f.PanelProgram->ButtonKal,
                    f.PanelFuses->Button1, f.PanelFuses->Button2, f.PanelFuses->Button6})
                b->click();
            },
            [](TForm1& f) { EXPECT_EQ(f.PanelProgram->Edit5->text(), QStringLiteral(" ")); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quobin::testing
