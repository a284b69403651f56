// The terminal panel: bytes and text to and from the port, the line boxes and the baud rate.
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

class TerminalPanel : public PanelFrame {
  Q_OBJECT
 public:
  TerminalPanel(TForm1& form, QWidget* parent);

  QLabel* Label8;
  QLabel* Label9;
  QLabel* Label10;
  QLabel* Label11;
  QPlainTextEdit* MemoBinOut;
  QPlainTextEdit* MemoBinIn;
  QPlainTextEdit* MemoTextOut;
  QPlainTextEdit* MemoTextIn;
  // Editable. Only the user's edits and picks are changes (QLineEdit::textEdited and
  // QComboBox::activated); a selection made by the program raises none.
  QComboBox* BaudSel;
  QLabel* Label2;
  // Handlers go on QCheckBox::toggled: they run once per real change of the tick, whether
  // the user or the program changes it, and never for a change to the same state.
  QCheckBox* DTRsel;
  QCheckBox* RTSsel;
  QCheckBox* TXDsel;
  QCheckBox* CTSin;
  QPushButton* Clear;

 private:
  [[maybe_unused]] TForm1& form_;  // for the steps that reach other panels or the timers
};

}  // namespace quobin
