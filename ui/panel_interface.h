// The interface panel: PWM on B0, direction and output bits of port B, pin levels and two voltages.
#pragma once

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QScrollBar;

#include "ui/panel_frame.h"

namespace quobin {

class TForm1;

class InterfacePanel : public PanelFrame {
  Q_OBJECT
 public:
  InterfacePanel(TForm1& form, QWidget* parent);

  QLabel* Label7;
  QScrollBar* ScrollBar1;  // horizontal, 0 to 255, page size 0
  QLabel* Label13;
  QPushButton* Button3;
  // Handlers go on QCheckBox::toggled: once per real change of the tick, by the user or by the
  // program (the tab change unticks CheckBox1 to CheckBox6).
  QCheckBox* CheckBox1;
  QCheckBox* CheckBox2;
  QCheckBox* CheckBox3;
  QCheckBox* CheckBox4;
  QCheckBox* CheckBox5;
  QCheckBox* CheckBox6;
  QCheckBox* CheckBox7;
  QCheckBox* CheckBox8;
  QCheckBox* CheckBox9;
  QLineEdit* Edit3;
  QLabel* Label12;
  QLineEdit* Edit2;
  QLabel* Label15;

 private:
  [[maybe_unused]] TForm1& form_;  // for the steps that reach other panels or the timers
};

}  // namespace quobin
