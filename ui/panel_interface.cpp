#include "ui/panel_interface.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>

#include "chip/board_firmware.h"
#include "serial/clock.h"
#include "serial/port.h"
#include "ui/flash_run.h"
#include "ui/interface_state.h"

namespace quobin {

namespace {

// After each byte of a mask pair or a PWM value: the firmware's main loop picks up one byte
// per pass, so the next one waits until it surely has.
constexpr double kMaskByteWaitMs = 5;
constexpr double kPwmByteWaitMs = 5;
// Timer0's set-up after command 18 before further commands.
constexpr double kPwmStartWaitMs = 10;
// Between one reply of the poll and the next command.
constexpr double kPollGapMs = 2;

constexpr int kPwmStep = 1;  // line and page step of the PWM bar

// Ten bits against the 5 V supply, shown in hundredths of a volt, cut rather than rounded.
constexpr int kAdcFullScale = 1023;
constexpr int kHundredthsAtFullScale = 500;
constexpr double kHundredthsPerVolt = 100;
constexpr int kShownDigits = 15;  // at most 15 significant digits, trailing zeros dropped

// A reply byte that did not arrive counts as 0.
int ReplyOrZero(int reply) {
  return reply < 0 ? 0 : reply;
}

void SendThenWait(std::int32_t value, double waitMs) {
  PortSendByte(value);
  WaitMs(waitMs);
}

}  // namespace

// The replies of one poll. A board that left a reply unanswered for a whole read time-out is
// not there (a port with no board behind it, or a board without supply): the rest of the poll
// takes only bytes already waiting instead of waiting the time-out for each again.
// Five time-outs of 301 ms made a poll longer than the timer's second, so the next tick
// followed at once and the window all but froze. A missing reply counts as 0 either way.
class PollReplies {
 public:
  int Next() {
    if (silent_) return PortInputCount() > 0 ? ReplyOrZero(PortReadByte()) : 0;
    const int reply = PortReadByte();
    silent_ = reply < 0;
    return ReplyOrZero(reply);
  }

 private:
  bool silent_ = false;
};

InterfacePanel::InterfacePanel(QWidget* parent)
    : PanelFrame(QStringLiteral("PanelInterface"), QString(), parent) {
  Place(this, 16, 40, 457, 281);
  Label7 = MakeLabel(this, "Label7", 40, 40, QStringLiteral("PWM am Ausgang B0"));
  ScrollBar1 = new QScrollBar(Qt::Horizontal, this);
  ScrollBar1->setObjectName(QStringLiteral("ScrollBar1"));
  ScrollBar1->setRange(0, 255);
  // A click in the trough and PgUp/PgDn move the bar by one, as the arrows do. (Qt's page
  // step is also the thumb's share of the trough: one position of 256 gives the smallest
  // thumb, the one a bar with no page size shows.)
  ScrollBar1->setSingleStep(kPwmStep);
  ScrollBar1->setPageStep(kPwmStep);
  ScrollBar1->setValue(0);
  // Qt's scroll bars take no keyboard focus; this one is a control of its own, reached by a
  // click or Tab, so that its keys (eventFilter) work on it.
  ScrollBar1->setFocusPolicy(Qt::StrongFocus);
  ScrollBar1->installEventFilter(this);
  Place(ScrollBar1, 40, 64, 225, 17);
  Label13 = MakeLabel(this, "Label13", 280, 64, QStringLiteral("0"));
  pwmInitButton =
      MakeButton(this, "Button3", 320, 56, 97, 25, QStringLiteral("PWM initialisieren "));
  ddrb0Box = MakeCheckBox(this, "CheckBox1", 40, 136, 57, 17, QStringLiteral("ddrb.0"));
  ddrb3Box = MakeCheckBox(this, "CheckBox2", 40, 184, 73, 17, QStringLiteral("ddrb.3"));
  ddrb4Box = MakeCheckBox(this, "CheckBox3", 40, 240, 81, 17, QStringLiteral("ddrb.4"));
  portb0Box = MakeCheckBox(this, "CheckBox4", 128, 136, 97, 17, QStringLiteral("portb.0"));
  portb3Box = MakeCheckBox(this, "CheckBox5", 128, 184, 57, 17, QStringLiteral("portb.3"));
  portb4Box = MakeCheckBox(this, "CheckBox6", 128, 240, 57, 17, QStringLiteral("portb.4"));
  pinb0Box = MakeCheckBox(this, "CheckBox7", 224, 136, 57, 17, QStringLiteral("pinb.0"));
  pinb3Box = MakeCheckBox(this, "CheckBox8", 224, 184, 57, 17, QStringLiteral("pinb.3"));
  pinb4Box = MakeCheckBox(this, "CheckBox9", 224, 240, 65, 17, QStringLiteral("pinb.4"));
  adc3Value = MakeEdit(this, "Edit3", 312, 184, 73, 24, QStringLiteral(" "), 13);
  Label12 = MakeLabel(this, "Label12", 400, 184, QStringLiteral("ADC3"));
  adc2Value = MakeEdit(this, "Edit2", 312, 240, 73, 24, QStringLiteral(" "), 13);
  Label15 = MakeLabel(this, "Label15", 400, 240, QStringLiteral("ADC2"));

  // toggled: once per real change of a tick, whether the user or the program made it.
  connect(ddrb0Box, &QCheckBox::toggled, this, [this] { CheckBox1Click(); });
  connect(ddrb3Box, &QCheckBox::toggled, this, [this] { CheckBox2Click(); });
  connect(ddrb4Box, &QCheckBox::toggled, this, [this] { CheckBox3Click(); });
  connect(portb0Box, &QCheckBox::toggled, this, [this] { CheckBox4Click(); });
  connect(portb3Box, &QCheckBox::toggled, this, [this] { CheckBox5Click(); });
  connect(portb4Box, &QCheckBox::toggled, this, [this] { CheckBox6Click(); });
  // valueChanged: on every new position, each one a drag passes through included.
  connect(ScrollBar1, &QScrollBar::valueChanged, this, [this] { ScrollBar1Change(); });
  connect(pwmInitButton, &QPushButton::clicked, this, [this] { Button3Click(); });
}

bool InterfacePanel::eventFilter(QObject* watched, QEvent* event) {
  if (watched != ScrollBar1 || event->type() != QEvent::KeyPress)
    return PanelFrame::eventFilter(watched, event);
  // Qt ties the keys of a scroll bar to scrolling content, and with any setting of its
  // inverted controls one of the pairs runs the wrong way (PgDn lowering the bar, or Right
  // doing so); a bar that sets a value moves as a horizontal bar of the window system does.
  QAbstractSlider::SliderAction action = QAbstractSlider::SliderNoAction;
  switch (static_cast<QKeyEvent*>(event)->key()) {
    case Qt::Key_Right:
    case Qt::Key_Down:
      action = QAbstractSlider::SliderSingleStepAdd;
      break;
    case Qt::Key_Left:
    case Qt::Key_Up:
      action = QAbstractSlider::SliderSingleStepSub;
      break;
    case Qt::Key_PageDown:
      action = QAbstractSlider::SliderPageStepAdd;
      break;
    case Qt::Key_PageUp:
      action = QAbstractSlider::SliderPageStepSub;
      break;
    case Qt::Key_Home:
      action = QAbstractSlider::SliderToMinimum;
      break;
    case Qt::Key_End:
      action = QAbstractSlider::SliderToMaximum;
      break;
    default:
      return false;
  }
  ScrollBar1->triggerAction(action);
  return true;
}

void InterfacePanel::CheckBox1Click() {
  if (!RefusedDuringProgramming(*ddrb0Box)) DirectionGroupClick();
}
void InterfacePanel::CheckBox2Click() {
  if (!RefusedDuringProgramming(*ddrb3Box)) DirectionGroupClick();
}
void InterfacePanel::CheckBox3Click() {
  if (!RefusedDuringProgramming(*ddrb4Box)) DirectionGroupClick();
}
void InterfacePanel::CheckBox4Click() {
  if (!RefusedDuringProgramming(*portb0Box)) OutputGroupClick();
}
void InterfacePanel::CheckBox5Click() {
  if (!RefusedDuringProgramming(*portb3Box)) OutputGroupClick();
}
void InterfacePanel::CheckBox6Click() {
  if (!RefusedDuringProgramming(*portb4Box)) OutputGroupClick();
}

// The firmware takes the direction and output bits as a pair, so each change sends both: the
// changed group's mask first, the other group's as it was last computed.
void InterfacePanel::DirectionGroupClick() {
  DirectionMask = (ddrb0Box->isChecked() ? kPin0Bit : 0) | (ddrb3Box->isChecked() ? kPin3Bit : 0) |
                  (ddrb4Box->isChecked() ? kPin4Bit : 0);
  SendThenWait(kCmdSetDirection, kMaskByteWaitMs);
  SendThenWait(DirectionMask, kMaskByteWaitMs);
  SendThenWait(kCmdSetPort, kMaskByteWaitMs);
  SendThenWait(OutputMask, kMaskByteWaitMs);
}

void InterfacePanel::OutputGroupClick() {
  OutputMask = (portb0Box->isChecked() ? kPin0Bit : 0) | (portb3Box->isChecked() ? kPin3Bit : 0) |
               (portb4Box->isChecked() ? kPin4Bit : 0);
  SendThenWait(kCmdSetPort, kMaskByteWaitMs);
  SendThenWait(OutputMask, kMaskByteWaitMs);
  SendThenWait(kCmdSetDirection, kMaskByteWaitMs);
  SendThenWait(DirectionMask, kMaskByteWaitMs);
}

void InterfacePanel::ScrollBar1Change() {
  if (ProgrammingHandlerActive()) {
    // The bar goes back to the position last sent, which Label13 shows.
    const QSignalBlocker quiet(ScrollBar1);
    ScrollBar1->setValue(pwmSent_);
    return;
  }
  const int position = ScrollBar1->value();
  pwmSent_ = position;
  Label13->setText(QString::number(position));
  Label13->adjustSize();
  SendThenWait(kCmdSetPwm, kPwmByteWaitMs);
  SendThenWait(position, kPwmByteWaitMs);
}

void InterfacePanel::Button3Click() {
  if (ProgrammingHandlerActive()) return;
  SendThenWait(kCmdStartPwm, kPwmStartWaitMs);
  // Pin 0 must be an output for the PWM to reach it; an actual change runs CheckBox1Click.
  ddrb0Box->setChecked(true);
  SendThenWait(kCmdSetPwm, kPwmByteWaitMs);
  SendThenWait(ScrollBar1->value(), kPwmByteWaitMs);
}

void InterfacePanel::UntickPortBits() {
  ddrb0Box->setChecked(false);
  ddrb3Box->setChecked(false);
  ddrb4Box->setChecked(false);
  portb0Box->setChecked(false);
  portb3Box->setChecked(false);
  portb4Box->setChecked(false);
}

void InterfacePanel::Timer2Timer() {
  if (ProgrammingHandlerActive()) return;  // the fields keep the last tick's values
  // No purge first: a byte already waiting is taken as the pin reply.
  PollReplies replies;
  PortSendByte(kCmdReadPins);
  const int pins = replies.Next();
  pinb0Box->setChecked((pins & kPin0Bit) != 0);
  pinb3Box->setChecked((pins & kPin3Bit) != 0);
  pinb4Box->setChecked((pins & kPin4Bit) != 0);
  WaitMs(kPollGapMs);
  PollVoltage(kCmdReadAdc2, adc2Value, replies);
  WaitMs(kPollGapMs);
  PollVoltage(kCmdReadAdc3, adc3Value, replies);
}

void InterfacePanel::PollVoltage(int command, QLineEdit* field, PollReplies& replies) {
  PortSendByte(command);
  const int high = replies.Next();
  const int low = replies.Next();
  field->setText(VoltageText(high * 256 + low));
}

QString InterfacePanel::VoltageText(int n) {
  const int hundredths = n * kHundredthsAtFullScale / kAdcFullScale;
  QString number = QString::number(hundredths / kHundredthsPerVolt, 'g', kShownDigits);
  QString point = QLocale().decimalPoint();
  if (point.isEmpty()) point = QStringLiteral(".");
  number.replace(QLatin1Char('.'), point);
  return QStringLiteral(" ") + number + QStringLiteral(" V");
}

}  // namespace quobin
