// The terminal panel: bytes and text to and from the port, the line boxes and the baud rate.
#pragma once

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;

#include "ui/panel_frame.h"

namespace quobin {

// What the terminal reaches outside its own controls; the window wires it.
struct TerminalLinks {
  // Timer1, whose tick is Timer1Timer: the terminal switches it on and off.
  QTimer& reception;
  // The line-test panel's CTS box, which each tick sets to the CTS input as well.
  std::function<void(bool level)> showCts;
};

class TerminalPanel : public PanelFrame {
  Q_OBJECT
 public:
  TerminalPanel(TerminalLinks links, QWidget* parent);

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

  // --- Handlers --------------------------------------------------------------------------
  // A key character typed into MemoBinOut, as its Windows-1252 code: digits build a decimal
  // number, Enter sends it (255 when larger). The memo applies the key as usual.
  void Memo1OnkeyPress(int Key);
  // A key character typed into MemoTextOut: sent as it is, control characters included.
  void Memo3OnkeyPress(int Key);
  // Timer1's tick: shows every byte that waits, then lets CTSin and the line-test panel's
  // CheckBoxCTS show the CTS input.
  void Timer1Timer();
  // Empties the four memos and restarts both reception memos at their first line.
  void ClearClick();
  // The line boxes: each puts its line where its tick says.
  void DTRselClick();
  void RTSselClick();
  void TXDselClick();
  // Reopens the port at the baud text BaudSel shows, restores the ticked lines, sets the
  // 2 ms time-out and switches Timer1 on.
  void BaudSelChange();

  // --- Steps other parts of the window take --------------------------------------------
  // Timer1 on; a timer that already runs keeps its period going.
  void StartReception();
  // Timer1 off: nothing is read from the port until the terminal is started again.
  void StopReception();
  // Every selection of the terminal tab: the four memos emptied as Clear empties them, the
  // port's buffers purged, reception on.
  void Restart();

 protected:
  // Watches key presses in the two sending memos without changing them.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  TerminalLinks links_;
};

}  // namespace quobin
