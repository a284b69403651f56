// The terminal against the simulated board running the interface firmware: a command typed as
// a decimal number goes out, the firmware's reply comes back into the reception memos, and the
// CTS box follows the board's PB1 as the DTR box holds the chip in reset and lets it go.
#include <QCheckBox>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>
#include <memory>

#include "sim/firmware_model.h"
#include "sim/sim_board.h"
#include "tests/ui/form_fixture.h"
#include "ui/panel_terminal.h"

namespace quobin::testing {
namespace {

using sim::FirmwareModel;

// Long enough for the firmware to take a command byte and send a two-byte reply at 9600 baud.
constexpr double kReplyWaitMs = 20;

class TerminalSimTest : public FormFixture {
 protected:
  void SetUp() override {
    FormFixture::SetUp();
    simBoard = sim::InstallSimBoard();
    simBoard->program = firmware;
    TForm1& f = MakeForm();  // start-up opens COM3 with RTS on: the board is powered
    f.show();
    f.TabControl1->setCurrentIndex(2);
    f.Timer1->stop();  // the test ticks by hand
    ASSERT_EQ(simBoard->State(), sim::ChipState::Running);
  }

  TerminalPanel& Terminal() { return *form->PanelTerminal; }

  std::shared_ptr<FirmwareModel> firmware = std::make_shared<FirmwareModel>();
  std::shared_ptr<sim::Board> simBoard;
};

TEST_F(TerminalSimTest, TypedCommandBringsTheFirmwaresReply) {
  TerminalPanel& t = Terminal();
  constexpr double kVolts = 2.5;
  firmware->SetAdcVoltage(2, kVolts);
  QTest::keyClicks(t.MemoBinOut, QStringLiteral("56"));  // read ADC2
  QTest::keyClick(t.MemoBinOut, Qt::Key_Return);
  AdvanceVirtualClock(kReplyWaitMs);
  t.Timer1Timer();
  const int reading = FirmwareModel::Adc10(kVolts);
  EXPECT_EQ(t.MemoBinIn->toPlainText(),
            QStringLiteral("%1 %2 ").arg(reading >> 8).arg(reading & 0xFF));
  EXPECT_EQ(simBoard->InputCount(ClockMs()), 0u);
}

TEST_F(TerminalSimTest, CtsBoxFollowsTheChipThroughReset) {
  TerminalPanel& t = Terminal();
  t.Timer1Timer();
  EXPECT_TRUE(t.CTSin->isChecked());            // the running firmware holds its UART line high
  QTest::mouseClick(t.DTRsel, Qt::LeftButton);  // DTR holds RES low
  AdvanceVirtualClock(1);
  t.Timer1Timer();
  EXPECT_EQ(simBoard->State(), sim::ChipState::Reset);
  EXPECT_FALSE(t.CTSin->isChecked());
  QTest::mouseClick(t.DTRsel, Qt::LeftButton);
  AdvanceVirtualClock(kReplyWaitMs);
  t.Timer1Timer();
  EXPECT_EQ(simBoard->State(), sim::ChipState::Running);
  EXPECT_TRUE(t.CTSin->isChecked());
}

}  // namespace
}  // namespace quobin::testing
