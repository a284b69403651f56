#include "ui/panel_terminal.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <string>
#include <utility>

#include "serial/device_control.h"
#include "serial/port.h"
#include "ui/flash_run.h"
#include "ui/port_selection.h"
#include "ui/terminal_state.h"

namespace quobin {

namespace {

// Read and write time-out constant after a baud change: a tick's reads of bytes already
// waiting return at once, and a read of nothing gives up after 3 ms.
constexpr std::int32_t kBaudChangeTimeoutMs = 2;

// The characters a key press types, as the window system's character message of the key
// gives them: what the memo then does with the key (a paste, a deletion) is not typed.
QString KeyCharacters(const QKeyEvent& key) {
  // Delete types no character; X11 still reports 0x7F as its text.
  if (key.key() == Qt::Key_Delete) return {};
  // Ctrl with a letter (or one of @ [ \ ] ^ _) types the control character of that key, 1 for
  // Ctrl+A to 26 for Ctrl+Z: Ctrl+V types 22 (and the memo pastes). The text Qt reports for
  // these differs between platforms, the key does not. Ctrl+Alt is AltGr on many layouts,
  // which types the character it shows.
  const Qt::KeyboardModifiers held =
      key.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
  if (held == Qt::ControlModifier && key.key() >= Qt::Key_At && key.key() <= Qt::Key_Underscore) {
    return QString(QChar(key.key() - Qt::Key_At));
  }
  return key.text();
}

// The events by which a person edits or picks in a control.
bool IsUserInput(QEvent::Type type) {
  switch (type) {
    case QEvent::KeyPress:
    case QEvent::InputMethod:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::Drop:
      return true;
    default:
      return false;
  }
}

int LastLineChars(const QPlainTextEdit* memo) {
  return memo->document()->lastBlock().length() - 1;  // the length counts the block's end
}

// Adds a tick's text at the memo's end in one edit, lets the memo drop its oldest lines past
// its cap, points `line` at the last line and keeps the newest line in view.
void AppendBatch(QPlainTextEdit* memo, const LineBatch& batch, std::int32_t& line) {
  if (batch.Empty()) return;
  QTextCursor cursor(memo->document());
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(batch.Text());  // each '\n' begins a new line
  line = memo->document()->blockCount() - 1;
  QScrollBar* bar = memo->verticalScrollBar();
  bar->setValue(bar->maximum());
}

}  // namespace

TerminalPanel::TerminalPanel(TerminalLinks links, QWidget* parent)
    : PanelFrame(QStringLiteral("PanelTerminal"), QStringLiteral(" "), parent),
      links_(std::move(links)) {
  Place(this, 8, 32, 473, 305);
  Label8 = MakeLabel(this, "Label8", 16, 4, QStringLiteral("Bytes senden"), 11);
  Label9 = MakeLabel(this, "Label9", 112, 4, QStringLiteral("Bytes empfangen"), 11);
  Label10 = MakeLabel(this, "Label10", 16, 156, QStringLiteral("Text senden"), 11);
  Label11 = MakeLabel(this, "Label11", 224, 156, QStringLiteral("Text empfangen"), 11);
  MemoBinOut = MakeMemo(this, "MemoBinOut", 16, 24, 81, 121, QString());
  MemoBinIn = MakeMemo(this, "MemoBinIn", 112, 24, 273, 121, QStringLiteral("MemoBinIn"), true);
  MemoTextOut = MakeMemo(this, "MemoTextOut", 16, 176, 185, 121, QString());
  MemoTextIn = MakeMemo(this, "MemoTextIn", 216, 176, 169, 121, QStringLiteral("MemoTextIn"), true);
  // The document drops lines from its top beyond the cap as text is added at its end.
  MemoBinIn->setMaximumBlockCount(kReceiveMemoLines);
  MemoTextIn->setMaximumBlockCount(kReceiveMemoLines);
  BaudSel = new QComboBox(this);
  BaudSel->setObjectName(QStringLiteral("BaudSel"));
  BaudSel->setEditable(true);
  BaudSel->setInsertPolicy(QComboBox::NoInsert);
  // Typed digits stay as typed ("1", "19", ...): no completion from the list.
  BaudSel->setCompleter(nullptr);
  BaudSel->addItems({QStringLiteral("300"), QStringLiteral("600"), QStringLiteral("1200"),
                     QStringLiteral("2400"), QStringLiteral("4800"), QStringLiteral("9600"),
                     QStringLiteral("19200"), QStringLiteral("38400"), QStringLiteral("115200")});
  BaudSel->setCurrentIndex(-1);
  BaudSel->setEditText(QStringLiteral("1200"));
  Place(BaudSel, 400, 36, 57, 21);
  Label2 = MakeLabel(this, "Label2", 400, 65, QStringLiteral("Baud"), 13);
  DTRsel = MakeCheckBox(this, "DTRsel", 400, 112, 57, 17, QStringLiteral("DTR"), false, 13);
  RTSsel = MakeCheckBox(this, "RTSsel", 400, 152, 57, 17, QStringLiteral("RTS"), true, 13);
  TXDsel = MakeCheckBox(this, "TXDsel", 400, 184, 57, 17, QStringLiteral("TXD"), false, 13);
  CTSin = MakeCheckBox(this, "CTSin", 400, 216, 57, 17, QStringLiteral("CTS"), false, 13);
  Clear = MakeButton(this, "Clear", 392, 240, 73, 25, QStringLiteral("Clear"));

  MemoBinOut->installEventFilter(this);
  MemoTextOut->installEventFilter(this);
  BaudSel->installEventFilter(this);
  BaudSel->lineEdit()->installEventFilter(this);
  connect(Clear, &QPushButton::clicked, this, [this] { ClearClick(); });
  connect(DTRsel, &QCheckBox::toggled, this, [this] { DTRselClick(); });
  connect(RTSsel, &QCheckBox::toggled, this, [this] { RTSselClick(); });
  connect(TXDsel, &QCheckBox::toggled, this, [this] { TXDselClick(); });
  // A change is every edit of the text, one per keystroke, and every pick from the list
  // (also with the arrow keys). Leaving the edit field or pressing Enter in it is neither: the
  // box's own handling of these, which picks the item matching the typed text and so would
  // reopen the port once more, is taken off.
  QObject::disconnect(BaudSel->lineEdit(), &QLineEdit::returnPressed, BaudSel, nullptr);
  QObject::disconnect(BaudSel->lineEdit(), &QLineEdit::editingFinished, BaudSel, nullptr);
  connect(BaudSel->lineEdit(), &QLineEdit::textEdited, this, [this] { BaudSelChange(); });
  connect(BaudSel, &QComboBox::activated, this, [this] { BaudSelChange(); });
}

bool TerminalPanel::eventFilter(QObject* watched, QEvent* event) {
  if (watched == BaudSel || watched == BaudSel->lineEdit()) {
    // During a programming run the baud box takes no input: each edit would reopen the port.
    return ProgrammingHandlerActive() && IsUserInput(event->type());
  }
  if (watched != MemoBinOut && watched != MemoTextOut)
    return PanelFrame::eventFilter(watched, event);
  // During a programming run a key in a sending memo is not applied either, since it is not
  // sent: the memo shows only what went out.
  if (ProgrammingHandlerActive() &&
      (event->type() == QEvent::KeyPress || event->type() == QEvent::InputMethod))
    return true;
  QString typed;
  if (event->type() == QEvent::KeyPress) {
    typed = KeyCharacters(*static_cast<QKeyEvent*>(event));
  } else if (event->type() == QEvent::InputMethod) {
    typed = static_cast<QInputMethodEvent*>(event)->commitString();  // composed characters
  }
  for (QChar ch : typed) {
    const int code = Windows1252Code(ch);
    if (code < 0) continue;  // not in the 8-bit set: nothing to send
    if (watched == MemoBinOut) {
      Memo1OnkeyPress(code);
    } else {
      Memo3OnkeyPress(code);
    }
  }
  return false;  // the memo applies the key as usual
}

void TerminalPanel::Memo1OnkeyPress(int Key) {
  if (ProgrammingHandlerActive()) return;
  const int value = DecimalEntryKey(Key);
  if (value >= 0) PortSendByte(value);
}

void TerminalPanel::Memo3OnkeyPress(int Key) {
  if (ProgrammingHandlerActive()) return;
  PortSendByte(Key);
}

void TerminalPanel::Timer1Timer() {
  if (ProgrammingHandlerActive()) return;  // the next tick after the run reads what came
  LineBatch bin(LastLineChars(MemoBinIn));
  LineBatch text(LastLineChars(MemoTextIn));
  while (PortInputCount() > 0) {
    const int b = PortReadByte();
    if (b < 0) break;  // counted but not delivered in time: the next tick takes it
    ShowReceivedByte(static_cast<std::uint8_t>(b), bin, text);
    // Bytes arriving faster than the memos take them: what waits is dropped unseen.
    if (PortInputCount() > kReceiveBacklogLimit) PortPurge();
  }
  AppendBatch(MemoBinIn, bin, BinInLine);
  AppendBatch(MemoTextIn, text, TextInLine);
  CTSin->setChecked(PortReadCts() == 1);
  links_.showCts(PortReadCts() == 1);
}

void TerminalPanel::ClearClick() {
  MemoBinIn->clear();
  MemoBinOut->clear();
  MemoTextIn->clear();
  MemoTextOut->clear();
  BinInLine = 0;
  TextInLine = 0;
}

void TerminalPanel::DTRselClick() {
  if (RefusedDuringProgramming(*DTRsel)) return;
  PortSetDtr(DTRsel->isChecked() ? 1 : 0);
}

void TerminalPanel::RTSselClick() {
  if (RefusedDuringProgramming(*RTSsel)) return;
  PortSetRts(RTSsel->isChecked() ? 1 : 0);
}

void TerminalPanel::TXDselClick() {
  if (RefusedDuringProgramming(*TXDsel)) return;
  PortSetTxd(TXDsel->isChecked() ? 1 : 0);
}

void TerminalPanel::BaudSelChange() {
  if (ProgrammingHandlerActive()) return;
  // The text goes to the port unaltered: not checked to be a listed rate, nor a number.
  const std::string baudText = BaudSel->currentText().toStdString();
  PortOpen(MakeDeviceControl(PortNumber, baudText));
  if (DTRsel->isChecked()) PortSetDtr(1);
  if (RTSsel->isChecked()) PortSetRts(1);
  if (TXDsel->isChecked()) PortSetTxd(1);
  PortSetTimeouts(kBaudChangeTimeoutMs);
  StartReception();
}

void TerminalPanel::StartReception() {
  if (!links_.reception.isActive()) links_.reception.start();
}

void TerminalPanel::StopReception() {
  links_.reception.stop();
}

void TerminalPanel::Restart() {
  ClearClick();
  PortPurge();
  StartReception();
}

}  // namespace quobin
