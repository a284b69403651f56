// The interface panel: PWM on B0, direction and output bits of port B, pin levels and two voltages.
#pragma once

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollBar;

#include <QString>

#include "ui/panel_frame.h"

namespace quobin {

class PollReplies;

class InterfacePanel : public PanelFrame {
  Q_OBJECT
 public:
  explicit InterfacePanel(QWidget* parent);

  QLabel* Label7;
  QScrollBar* ScrollBar1;  // horizontal, 0 to 255, line and page step 1, takes the focus
  QLabel* Label13;
  QPushButton* pwmInitButton;
  // Handlers go on QCheckBox::toggled: once per real change of the tick, by the user or by the
  // program (the tab change unticks ddrb0Box to portb4Box).
  QCheckBox* ddrb0Box;
  QCheckBox* ddrb3Box;
  QCheckBox* ddrb4Box;
  QCheckBox* portb0Box;
  QCheckBox* portb3Box;
  QCheckBox* portb4Box;
  QCheckBox* pinb0Box;
  QCheckBox* pinb3Box;
  QCheckBox* pinb4Box;
  QLineEdit* adc3Value;
  QLabel* Label12;
  QLineEdit* adc2Value;
  QLabel* Label15;

  // --- Handlers ----------------------------------------------------------------------------
  // Direction boxes ("ddrb.0", "ddrb.3", "ddrb.4"): DirectionMask from the boxes, then
  // 17 DirectionMask 16 OutputMask, each byte followed by 5 ms.
  void CheckBox1Click();
  void CheckBox2Click();
  void CheckBox3Click();
  // Output boxes ("portb.0", "portb.3", "portb.4"): OutputMask from the boxes, then
  // 16 OutputMask 17 DirectionMask, each byte followed by 5 ms.
  void CheckBox4Click();
  void CheckBox5Click();
  void CheckBox6Click();
  // The bar moved: its position shown in Label13 and sent after 64.
  void ScrollBar1Change();
  // "PWM initialisieren ": starts the PWM, makes pin 0 an output, sends the bar's position.
  void Button3Click();
  // One poll: the pin levels into pinb0Box to pinb4Box, ADC2 into adc2Value, ADC3 into adc3Value.
  void Timer2Timer();

  // The interface tab's selection: ddrb0Box to portb4Box unticked in turn, each untick that
  // changes a box running its handler as a click would.
  void UntickPortBits();

  // A ten-bit reading as the fields show it: " ", the volts cut after the second decimal in
  // their shortest form with the user's decimal separator, and " V" (n = 512: " 2,5 V").
  static QString VoltageText(int n);

 protected:
  // Gives the PWM bar the keys of a value control: Right, Down and PgDn raise it, Left, Up
  // and PgUp lower it, Home and End take it to 0 and 255.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void DirectionGroupClick();
  void OutputGroupClick();
  // Sends the command, reads its high and low reply byte (a missing one counts as 0) and
  // writes the voltage into the field.
  void PollVoltage(int command, QLineEdit* field, PollReplies& replies);

  int pwmSent_ = 0;  // the bar's position last handled, the one Label13 shows
};

}  // namespace quobin
