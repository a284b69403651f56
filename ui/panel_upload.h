// The upload panel: the listing of a hex file, its upload into the chip and the reload.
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

class UploadPanel : public PanelFrame {
  Q_OBJECT
 public:
  UploadPanel(TForm1& form, QWidget* parent);

  QPlainTextEdit* Memo1;
  QProgressBar* ProgressBar2;
  QPushButton* Upload;
  QPushButton* Button7;
  QLineEdit* Edit6;

 private:
  [[maybe_unused]] TForm1& form_;  // for the steps that reach other panels or the timers
};

}  // namespace quobin
