// The board panels against the simulated board running the interface firmware model: whole
// exchanges, from the click to what the firmware did and what the window shows.
#include <QCheckBox>
#include <QImage>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <cstdint>
#include <memory>
#include <vector>

#include "chip/board_firmware.h"
#include "sim/firmware_model.h"
#include "sim/sim_board.h"
#include "tests/ui/form_fixture.h"
#include "ui/paint_box.h"
#include "ui/panel_fuses.h"
#include "ui/panel_interface.h"
#include "ui/panel_oszi.h"
#include "ui/panel_program.h"

namespace quobin::testing {
namespace {

using sim::FirmwareModel;

// The firmware model with a tap on the reply bytes it hands to the board.
class TappedFirmware final : public sim::BoardProgram {
 public:
  FirmwareModel fw;
  std::vector<std::uint8_t> replies;

  void Start(double t) override { fw.Start(t); }
  void Stop(double t) override { fw.Stop(t); }
  void Receive(std::uint8_t byte, double t, std::vector<sim::TimedByte>& out) override {
    const std::size_t before = out.size();
    fw.Receive(byte, t, out);
    for (std::size_t i = before; i < out.size(); ++i) replies.push_back(out[i].value);
  }
  void Advance(double t) override { fw.Advance(t); }
  std::uint8_t OutputLevels() const override { return fw.OutputLevels(); }
  std::uint8_t OutputDirections() const override { return fw.OutputDirections(); }
};

class GermanLocale {
 public:
  GermanLocale() : old_(QLocale()) { QLocale::setDefault(QLocale(QLocale::German)); }
  ~GermanLocale() { QLocale::setDefault(old_); }

 private:
  QLocale old_;
};

bool Black(const QImage& image, int x, int y) {
  return (image.pixel(x, y) & 0xFFFFFF) == 0;
}
int InteriorBlack(const QImage& image) {
  int n = 0;
  for (int y = 1; y < image.height() - 1; ++y) {
    for (int x = 1; x < image.width() - 1; ++x) n += Black(image, x, y) ? 1 : 0;
  }
  return n;
}

// The window with the simulated board behind every port name; start-up opens COM3 with RTS
// on, which powers the board, and its firmware runs. The poll is stopped so that the test
// decides when a tick runs.
class FirmwarePanelsTest : public FormFixture {
 protected:
  void SetUp() override {
    FormFixture::SetUp();
    simBoard = sim::InstallSimBoard();
    simBoard->program = program;
    TForm1& f = MakeForm();
    f.Timer2->stop();
    f.show();
    ASSERT_EQ(simBoard->State(), sim::ChipState::Running);
  }

  void Click(QWidget* control) {
    control->parentWidget()->show();
    QTest::mouseClick(control, Qt::LeftButton);
  }
  InterfacePanel& Interface() { return *form->PanelInterface; }
  OsziPanel& Oszi() { return *form->PanelOszi; }
  FirmwareModel& Fw() { return program->fw; }

  std::shared_ptr<TappedFirmware> program = std::make_shared<TappedFirmware>();
  std::shared_ptr<sim::Board> simBoard;
};

TEST_F(FirmwarePanelsTest, PollReadsBackWhatTheBoxesSet) {
  GermanLocale comma;
  InterfacePanel& p = Interface();
  // PB0 and PB4 driven high, PB3 driven low.
  for (QCheckBox* box : {p.ddrb0Box, p.ddrb3Box, p.ddrb4Box, p.portb0Box, p.portb4Box}) {
    Click(box);
  }
  EXPECT_EQ(Fw().Ddrb() & kUserPins, 25);
  EXPECT_EQ(Fw().Portb() & kUserPins, 17);
  p.Timer2Timer();
  EXPECT_TRUE(p.pinb0Box->isChecked());
  EXPECT_FALSE(p.pinb3Box->isChecked());
  EXPECT_TRUE(p.pinb4Box->isChecked());
  EXPECT_EQ(p.adc2Value->text().toStdString(), " 5 V");  // ADC2 on PB4
  EXPECT_EQ(p.adc3Value->text().toStdString(), " 0 V");  // ADC3 on PB3

  // As inputs again, the pins read the button and the voltages a test puts on them.
  for (QCheckBox* box : {p.ddrb0Box, p.ddrb3Box, p.ddrb4Box}) Click(box);
  Fw().SetButton(FirmwareModel::Button::S1, true);
  Fw().SetAdcVoltage(2, 2.5);  // 512: 2,5
  Fw().SetAdcVoltage(3, 1.0);  // 204: 0,99, below the logic threshold
  p.Timer2Timer();
  EXPECT_FALSE(p.pinb0Box->isChecked());
  EXPECT_FALSE(p.pinb3Box->isChecked());
  EXPECT_TRUE(p.pinb4Box->isChecked());
  EXPECT_EQ(p.adc2Value->text().toStdString(), " 2,5 V");
  EXPECT_EQ(p.adc3Value->text().toStdString(), " 0,99 V");
}

TEST_F(FirmwarePanelsTest, TwoChannelCaptureDrawsBothTraces) {
  // 51 / 255 of the supply is 1 V on the filtered PWM: the 8-bit sample 51, row 204.
  Interface().ScrollBar1->setValue(51);
  Click(Interface().pwmInitButton);
  EXPECT_TRUE(Fw().PwmOn());
  AdvanceVirtualClock(1000);  // about 21 time constants of the board's RC filter
  program->replies.clear();
  Click(Oszi().Button5);

  const std::vector<std::uint8_t>& r = program->replies;
  ASSERT_EQ(r.size(), 62u);
  std::uint8_t lowB = 255, highB = 0;
  for (int i = 0; i < 31; ++i) {
    EXPECT_EQ(r[2 * i], 51) << i;
    lowB = std::min(lowB, r[2 * i + 1]);
    highB = std::max(highB, r[2 * i + 1]);
  }
  EXPECT_GT(highB - lowB, 200);  // the triangle swings over nearly the whole range

  const QImage image = Oszi().PaintBox1->grab().toImage();
  for (int x = 1; x <= 359; ++x) EXPECT_TRUE(Black(image, x, 204)) << x;  // channel A
  for (int i = 0; i < 30; ++i) {  // channel B: each of its drawn points
    const int x = i == 0 ? 1 : 12 * i + 6;
    EXPECT_TRUE(Black(image, x, 255 - r[2 * i + 1])) << i;
  }
}

TEST_F(FirmwarePanelsTest, SwitchedOffBoardDrawsTheFlatLinesAndAnswersAgainWhenOn) {
  Click(form->PanelFuses->Button1);  // RTS off: the board has no supply
  EXPECT_EQ(simBoard->State(), sim::ChipState::NoPower);
  Click(Oszi().Button4);
  QImage image = Oszi().PaintBox1->grab().toImage();
  EXPECT_EQ(InteriorBlack(image), 0);  // the line lies on row 256, over the bottom frame
  Click(Oszi().Button5);
  image = Oszi().PaintBox1->grab().toImage();
  EXPECT_EQ(InteriorBlack(image), 0);  // both on row 0, over the top frame

  Click(form->PanelFuses->Button2);  // RTS on, DTR off: the firmware runs again
  EXPECT_EQ(simBoard->State(), sim::ChipState::Running);
  // "ddrb.0" with "portb.0" unticked drives PB0 low; the filter follows it to 0 V.
  Click(Interface().ddrb0Box);
  AdvanceVirtualClock(1000);
  program->replies.clear();
  Click(Oszi().Button4);
  EXPECT_EQ(program->replies, std::vector<std::uint8_t>(61, 0));
  image = Oszi().PaintBox1->grab().toImage();
  for (int x = 1; x <= 359; ++x) EXPECT_TRUE(Black(image, x, 255)) << x;
  EXPECT_EQ(InteriorBlack(image), 359);
}

// The calibration runs while the chip runs with RES left open, so DTR does not reset it; the
// simulated board always resets on DTR, so the tool's bytes are handed to the firmware model
// here as the recording device logged them, each arriving one byte time after it was sent.
using FirmwareCalibrationTest = FormFixture;

TEST_F(FirmwareCalibrationTest, ToolSequenceCalibratesTheOscillatorAndTheChipRestartsWithIt) {
  TForm1& f = MakeForm();
  f.Timer2->stop();
  board->ClearLog();
  f.PanelProgram->ButtonKalClick();

  const double byteMs = 10 * 1000.0 / 9600;
  FirmwareModel fw;
  EXPECT_GT(fw.ClockRatio(), 1.02);  // 3 % fast from the factory
  std::vector<sim::TimedByte> replies;
  fw.SetLineByteMs(byteMs);
  for (const LineEvent& e : board->events) {
    // RTS is the board's supply: the firmware starts on each rise and stops on each fall.
    if (e.op == LineOp::Rts && e.value == 1) fw.Start(e.timeMs);
    if (e.op == LineOp::Rts && e.value == 0) fw.Stop(e.timeMs);
    if (e.op == LineOp::Send)
      fw.Receive(static_cast<std::uint8_t>(e.value), e.timeMs + byteMs, replies);
  }
  EXPECT_TRUE(replies.empty());
  ASSERT_EQ(fw.CalibrationRuns(), 1);
  // Restarted by the end of the sequence, the chip runs on the value the calibration stored.
  EXPECT_TRUE(fw.Running());
  EXPECT_EQ(fw.Osccal(), fw.LastCalibration()->osccal);
  EXPECT_NEAR(fw.ClockRatio(), 1.0, FirmwareModel::kOsccalStep / 2);
}

}  // namespace
}  // namespace quobin::testing
