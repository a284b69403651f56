// The oscilloscope panel: one- and two-channel captures drawn as traces.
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

class PaintBox;
class TForm1;

class OsziPanel : public PanelFrame {
  Q_OBJECT
 public:
  OsziPanel(TForm1& form, QWidget* parent);

  PaintBox* PaintBox1;
  QPushButton* Button4;
  QPushButton* Button5;

 private:
  [[maybe_unused]] TForm1& form_;  // for the steps that reach other panels or the timers
};

}  // namespace quobin
