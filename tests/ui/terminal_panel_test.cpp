// The terminal panel on the recording device, driven by real key and mouse events: decimal and
// text sending, reception into the two memos with their line rules, the purge, the line cap,
// the CTS boxes, the line boxes and the baud box.
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QImage>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <string>
#include <vector>

#include "tests/ui/form_fixture.h"
#include "ui/panel_ports.h"
#include "ui/panel_terminal.h"

namespace quobin::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

class TerminalTest : public FormFixture {
 protected:
  // The window shown with the terminal tab selected, the log emptied.
  TerminalPanel& OpenTerminal() {
    TForm1& f = MakeForm();
    f.show();
    f.TabControl1->setCurrentIndex(2);
    f.Timer1->stop();  // the tests tick by hand
    board->ClearLog();
    return *f.PanelTerminal;
  }

  // Key clicks on a memo; '\r' is Enter, '\b' Backspace, '#' a click on "Clear" and '^' a
  // paste of "99" from the clipboard through the memo's paste key.
  void Type(QWidget* memo, const std::string& keys) {
    for (char c : keys) {
      switch (c) {
        case '\r':
          QTest::keyClick(memo, Qt::Key_Return);
          break;
        case '\b':
          QTest::keyClick(memo, Qt::Key_Backspace);
          break;
        case '#':
          QTest::mouseClick(form->PanelTerminal->Clear, Qt::LeftButton);
          break;
        case '^':
          QApplication::clipboard()->setText(QStringLiteral("99"));
          QTest::keyClick(memo, Qt::Key_V, Qt::ControlModifier);
          break;
        default:
          QTest::keyClick(memo, c);
          break;
      }
    }
  }

  void Tick() { form->PanelTerminal->Timer1Timer(); }

  // The memo's lines as held (plain text would turn a no-break space into a space).
  static QStringList Lines(const QPlainTextEdit* memo) {
    return memo->document()->toRawText().split(QChar::ParagraphSeparator);
  }
};

// --- Decimal sending ---------------------------------------------------------------------

struct DecimalCase {
  const char* name;
  std::string keys;
  Bytes sent;
  const char* memo;  // what MemoBinOut shows afterwards; nullptr: not checked
};

void PrintTo(const DecimalCase& c, std::ostream* os) {
  *os << c.name;
}

class DecimalTyping : public TerminalTest, public ::testing::WithParamInterface<DecimalCase> {};

TEST_P(DecimalTyping, SendsTheNumberOnEnter) {
  const DecimalCase& c = GetParam();
  TerminalPanel& t = OpenTerminal();
  Type(t.MemoBinOut, c.keys);
  EXPECT_EQ(board->Sent(), c.sent);
  if (c.memo) {
    EXPECT_EQ(t.MemoBinOut->toPlainText().toStdString(), c.memo);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, DecimalTyping,
    ::testing::Values(DecimalCase{"SixtyFive", "65\r", {65}, "65\n"},
                      DecimalCase{"EnterAlone", "\r", {0}, "\n"},
                      DecimalCase{"AboveAByte", "300\r", {255}, nullptr},
                      DecimalCase{"LetterIgnoredButShown", "1a2\r", {12}, "1a2\n"},
                      DecimalCase{"BackspaceKeepsTheDigit", "5\b7\r", {57}, "7\n"},
                      DecimalCase{"ClearKeepsTheEntry", "12#3\r", {123}, "3\n"},
                      DecimalCase{"PastedDigitsCountNot", "4^\r", {4}, "499\n"},
                      DecimalCase{"EachSendStartsAfresh", "7\r\r", {7, 0}, nullptr},
                      DecimalCase{"NoWrapPastInt32", "99999999999\r", {255}, nullptr},
                      DecimalCase{"DigitsAloneSendNothing", "42", {}, "42"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TerminalTest, EntryIsKeptAcrossTheTerminalTab) {
  TerminalPanel& t = OpenTerminal();
  Type(t.MemoBinOut, "1");
  form->TabControl1->setCurrentIndex(0);
  form->TabControl1->setCurrentIndex(2);
  Type(t.MemoBinOut, "2\r");
  EXPECT_EQ(board->Sent(), Bytes{12});
}

// --- Text sending ------------------------------------------------------------------------

TEST_F(TerminalTest, TextKeysSendTheirWindows1252Codes) {
  TerminalPanel& t = OpenTerminal();
  QTest::keyClicks(t.MemoTextOut, QStringLiteral("Az "));
  // A key of a layout with accents: its character, not its key code, is what is typed.
  QTest::sendKeyEvent(QTest::Click, t.MemoTextOut, Qt::Key_Eacute, QStringLiteral("é"), {});
  QTest::keyClick(t.MemoTextOut, Qt::Key_Return);
  QTest::keyClick(t.MemoTextOut, Qt::Key_Backspace);
  QTest::keyClick(t.MemoTextOut, Qt::Key_Tab);
  QTest::keyClick(t.MemoTextOut, Qt::Key_Escape);
  // Characters that only Windows-1252 has at 0x80 to 0x9F, and one it lacks.
  for (const QString& typed : {QStringLiteral("€"), QStringLiteral("Ÿ"), QStringLiteral("Ω")}) {
    QTest::sendKeyEvent(QTest::Click, t.MemoTextOut, Qt::Key_unknown, typed, {});
  }
  // A character composed by an input method is typed too.
  QInputMethodEvent composed;
  composed.setCommitString(QStringLiteral("ß"));
  QApplication::sendEvent(t.MemoTextOut, &composed);
  EXPECT_EQ(board->Sent(), (Bytes{'A', 'z', ' ', 0xE9, 13, 8, 9, 27, 0x80, 0x9F, 0xDF}));
  // The memo applied every key as usual: Enter began a line that Backspace took away again.
  EXPECT_EQ(t.MemoTextOut->toPlainText(), QStringLiteral("Az é\t€ŸΩß"));
}

// Ctrl+V is a key with a character of its own (22), sent like every other; the text it pastes
// into the memo is not typed, and neither is the text of the context menu's "Paste".
TEST_F(TerminalTest, PastedTextIsNotSentThePasteKeysCharacterIs) {
  TerminalPanel& t = OpenTerminal();
  QApplication::clipboard()->setText(QStringLiteral("hello"));
  QTest::keyClick(t.MemoTextOut, Qt::Key_V, Qt::ControlModifier);
  t.MemoTextOut->paste();  // the context menu's "Paste"
  EXPECT_EQ(t.MemoTextOut->toPlainText(), QStringLiteral("hellohello"));
  EXPECT_EQ(board->Sent(), Bytes{22});
}

// Ctrl+V with whatever the clipboard holds: an X11 clipboard that no program owns offers data
// with no format at all, which Qt's own paste could not take (the window ended on it). Text is
// pasted; an image, no format or nothing at all pastes nothing; the key's 22 goes out in the
// text box every time, and the decimal box sends nothing for it.
struct ClipboardCase {
  const char* name;
  void (*fill)(QClipboard*);
  QString pasted;
};

class PasteKeyTest : public TerminalTest, public ::testing::WithParamInterface<ClipboardCase> {};

TEST_P(PasteKeyTest, CtrlVInTheSendBoxesTakesWhatTheClipboardHolds) {
  TerminalPanel& t = OpenTerminal();
  for (QPlainTextEdit* memo : {t.MemoBinOut, t.MemoTextOut}) {
    SCOPED_TRACE(memo->objectName().toStdString());
    memo->clear();
    board->ClearLog();
    GetParam().fill(QApplication::clipboard());
    QTest::keyClick(memo, Qt::Key_V, Qt::ControlModifier);
    QTest::mouseClick(memo->viewport(), Qt::MiddleButton);  // the X11 selection's paste
    QApplication::processEvents();
    EXPECT_EQ(memo->toPlainText(), GetParam().pasted);
    EXPECT_EQ(board->Sent(), memo == t.MemoTextOut ? Bytes{22} : Bytes{});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Clipboard, PasteKeyTest,
    ::testing::Values(ClipboardCase{"DataWithNoFormat",
                                    [](QClipboard* c) { c->setMimeData(new QMimeData); },
                                    QString()},
                      ClipboardCase{"Cleared", [](QClipboard* c) { c->clear(); }, QString()},
                      ClipboardCase{"Text",
                                    [](QClipboard* c) { c->setText(QStringLiteral("7 x")); },
                                    QStringLiteral("7 x")},
                      ClipboardCase{"Image",
                                    [](QClipboard* c) {
                                      QImage image(4, 4, QImage::Format_RGB32);
                                      image.fill(Qt::red);
                                      c->setImage(image);
                                    },
                                    QString()}),
    [](const ::testing::TestParamInfo<ClipboardCase>& info) { return info.param.name; });

// Keys as X11 reports them, with the text Qt gives them there: Delete comes with 0x7F but types
// nothing; Ctrl+letter types its control character whatever text comes with it.
TEST_F(TerminalTest, DeleteSendsNothingCtrlLettersTheirControlCharacter) {
  TerminalPanel& t = OpenTerminal();
  QTest::keyClicks(t.MemoTextOut, QStringLiteral("ab"));
  QTest::keyClick(t.MemoTextOut, Qt::Key_Left);
  QTest::sendKeyEvent(QTest::Click, t.MemoTextOut, Qt::Key_Delete, QStringLiteral("\x7f"), {});
  EXPECT_EQ(t.MemoTextOut->toPlainText(), QStringLiteral("a"));  // the memo deleted the b
  EXPECT_EQ(board->Sent(), (Bytes{'a', 'b'}));
  QTest::sendKeyEvent(QTest::Click, t.MemoTextOut, Qt::Key_A, QStringLiteral("\x01"),
                      Qt::ControlModifier);
  QTest::sendKeyEvent(QTest::Click, t.MemoTextOut, Qt::Key_Z, QStringLiteral("z"),
                      Qt::ControlModifier);
  // AltGr (Ctrl+Alt) with Q on a German layout types "@".
  QTest::sendKeyEvent(QTest::Click, t.MemoTextOut, Qt::Key_Q, QStringLiteral("@"),
                      Qt::ControlModifier | Qt::AltModifier);
  EXPECT_EQ(board->Sent(), (Bytes{'a', 'b', 1, 26, '@'}));
}

// --- Reception ---------------------------------------------------------------------------

TEST_F(TerminalTest, ElevenBytesOf255FillOneLineOfMemoBinIn) {
  TerminalPanel& t = OpenTerminal();
  board->Receive(Bytes(10, 255));
  Tick();
  const QString ten = QStringLiteral("255 ").repeated(10);
  EXPECT_EQ(Lines(t.MemoBinIn), QStringList{ten});  // 40 characters: still open
  EXPECT_EQ(BinInLine, 0);
  board->Receive({255});
  Tick();
  EXPECT_EQ(Lines(t.MemoBinIn), (QStringList{ten + QStringLiteral("255 "), QString()}));
  EXPECT_EQ(BinInLine, 1);
}

struct TextCase {
  const char* name;
  Bytes received;
  QStringList lines;  // MemoTextIn afterwards
};

void PrintTo(const TextCase& c, std::ostream* os) {
  *os << c.name;
}

class TextReception : public TerminalTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(TextReception, ShowsTheBytesInLines) {
  const TextCase& c = GetParam();
  TerminalPanel& t = OpenTerminal();
  board->Receive(c.received);
  Tick();
  EXPECT_EQ(Lines(t.MemoTextIn), c.lines);
  EXPECT_EQ(TextInLine, static_cast<int>(c.lines.size()) - 1);
}

Bytes Repeat(char c, int n) {
  return Bytes(n, static_cast<std::uint8_t>(c));
}
Bytes Join(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

INSTANTIATE_TEST_SUITE_P(
    Received, TextReception,
    ::testing::Values(
        TextCase{"CrLfEndsALine", {'A', 'B', 13, 10, 'C'}, {QStringLiteral("AB␍"), "C"}},
        TextCase{"LfAloneRunsOn", {'o', 'n', 'e', 10, 't', 'w', 'o', 10}, {"onetwo"}},
        TextCase{"TwentyFiveStayOpen", Repeat('a', 25), {QString(25, 'a')}},
        TextCase{"EndedAfterThe26th", Repeat('a', 30), {QString(26, 'a'), QString(4, 'a')}},
        TextCase{"CrAsThe26thEndsOneLine",
                 Join(Repeat('a', 25), {13}),
                 {QString(25, 'a') + QStringLiteral("␍"), QString()}},
        TextCase{"LfRunsOnToThe25Rule",
                 Join(Repeat('x', 20), Join({10}, Repeat('y', 10))),
                 {QString(20, 'x') + QString(6, 'y'), QString(4, 'y')}},
        TextCase{"EveryByteVisible",
                 {0, 7, 31, ' ', 127, 128, 0x81, 0x9F, 0xA0, 0xE9, 255},
                 {QStringLiteral("␀␇␟ ␡€\uFFFDŸ\u00A0éÿ")}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TerminalTest, MemoBinInShowsEveryByteAndMemoTextInDropsLf) {
  TerminalPanel& t = OpenTerminal();
  board->Receive({'H', 'i', 13, 10, 0});
  Tick();
  EXPECT_EQ(t.MemoBinIn->toPlainText(), QStringLiteral("72 105 13 10 0 "));
  EXPECT_EQ(t.MemoTextIn->toPlainText(), QStringLiteral("Hi␍\n␀"));
}

struct PurgeCase {
  int waiting;
  int shown;
};

void PrintTo(const PurgeCase& c, std::ostream* os) {
  *os << c.waiting << " waiting";
}

class ReceptionPurge : public TerminalTest, public ::testing::WithParamInterface<PurgeCase> {};

// Above 500 bytes waiting after one has been shown, both buffers are discarded unseen.
TEST_P(ReceptionPurge, DropsTheBacklogAbove500) {
  const PurgeCase& c = GetParam();
  TerminalPanel& t = OpenTerminal();
  Bytes bytes(c.waiting);
  for (int i = 0; i < c.waiting; ++i) bytes[i] = static_cast<std::uint8_t>('0' + i % 10);
  board->Receive(bytes);
  Tick();
  int reads = 0;
  for (const LineEvent& e : board->events) reads += e.op == LineOp::Read;
  EXPECT_EQ(reads, c.shown);
  EXPECT_EQ(t.MemoBinIn->toPlainText().count(QLatin1Char(' ')), c.shown);
  EXPECT_EQ(board->Trace({LineOp::Purge}), c.shown < c.waiting ? "purge:0" : "");
  EXPECT_TRUE(board->rx.empty());
}

INSTANTIATE_TEST_SUITE_P(Backlogs, ReceptionPurge,
                         ::testing::Values(PurgeCase{501, 501}, PurgeCase{502, 1},
                                           PurgeCase{900, 1}),
                         [](const auto& info) {
                           return "Waiting" + std::to_string(info.param.waiting);
                         });

TEST_F(TerminalTest, MemosKeepTheNewest5000Lines) {
  TerminalPanel& t = OpenTerminal();
  QStringList old;
  for (int i = 0; i < 5000; ++i) old << QString::number(i);
  t.MemoBinIn->setPlainText(old.join(QLatin1Char('\n')));
  t.MemoTextIn->setPlainText(old.join(QLatin1Char('\n')));
  BinInLine = TextInLine = 4999;
  // "4999" and thirteen "97 " make 43 characters in MemoBinIn, "4999" and 22 letters 26 in
  // MemoTextIn: each memo begins one line, and its oldest line goes.
  board->Receive(Repeat('a', 26));
  Tick();
  const QStringList bin = Lines(t.MemoBinIn);
  const QStringList text = Lines(t.MemoTextIn);
  ASSERT_EQ(bin.size(), 5000);
  ASSERT_EQ(text.size(), 5000);
  EXPECT_EQ(bin.first(), QStringLiteral("1"));
  EXPECT_EQ(bin[4998], QStringLiteral("4999") + QStringLiteral("97 ").repeated(13));
  EXPECT_EQ(bin.last(), QStringLiteral("97 ").repeated(13));
  EXPECT_EQ(BinInLine, 4999);
  EXPECT_EQ(text.first(), QStringLiteral("1"));
  EXPECT_EQ(text[4998], QStringLiteral("4999") + QString(22, 'a'));
  EXPECT_EQ(text.last(), QString(4, 'a'));
  EXPECT_EQ(TextInLine, 4999);
}

TEST_F(TerminalTest, BothCtsBoxesFollowCtsOnEveryTick) {
  TerminalPanel& t = OpenTerminal();
  QCheckBox* lineTest = form->PanelPorts->CheckBoxCTS;
  board->ctsReadings = {true, true, false, false, true, false};
  Tick();
  EXPECT_TRUE(t.CTSin->isChecked());
  EXPECT_TRUE(lineTest->isChecked());
  QTest::mouseClick(t.CTSin, Qt::LeftButton);  // the user's click changes only the box
  EXPECT_FALSE(t.CTSin->isChecked());
  Tick();
  EXPECT_FALSE(t.CTSin->isChecked());
  EXPECT_FALSE(lineTest->isChecked());
  Tick();  // CTSin reads first, CheckBoxCTS second
  EXPECT_TRUE(t.CTSin->isChecked());
  EXPECT_FALSE(lineTest->isChecked());
  EXPECT_EQ(board->Trace({LineOp::Cts}), "cts:1 cts:1 cts:0 cts:0 cts:1 cts:0");
}

TEST_F(TerminalTest, Timer1TicksTheReception) {
  TerminalPanel& t = OpenTerminal();
  board->Receive({'k'});
  form->Timer1->setInterval(0);
  form->Timer1->start();
  QCoreApplication::processEvents();
  EXPECT_EQ(t.MemoTextIn->toPlainText(), QStringLiteral("k"));
}

TEST_F(TerminalTest, ClearEmptiesTheFourMemosAndRestartsTheLines) {
  TerminalPanel& t = OpenTerminal();
  Type(t.MemoTextOut, "x");
  Type(t.MemoBinOut, "1");
  board->Receive(Repeat('a', 30));
  Tick();
  ASSERT_EQ(TextInLine, 1);
  QTest::mouseClick(t.Clear, Qt::LeftButton);
  for (QPlainTextEdit* memo : {t.MemoBinIn, t.MemoBinOut, t.MemoTextIn, t.MemoTextOut}) {
    EXPECT_TRUE(memo->toPlainText().isEmpty()) << memo->objectName().toStdString();
  }
  EXPECT_EQ(BinInLine, 0);
  EXPECT_EQ(TextInLine, 0);
  board->Receive({'b'});
  Tick();
  EXPECT_EQ(t.MemoTextIn->toPlainText(), QStringLiteral("b"));
}

// --- Line boxes and baud box -------------------------------------------------------------

TEST_F(TerminalTest, LineBoxesDriveTheirLines) {
  TerminalPanel& t = OpenTerminal();
  QTest::mouseClick(t.DTRsel, Qt::LeftButton);
  QTest::mouseClick(t.RTSsel, Qt::LeftButton);  // ticked at creation
  QTest::mouseClick(t.TXDsel, Qt::LeftButton);
  QTest::mouseClick(t.DTRsel, Qt::LeftButton);
  EXPECT_EQ(board->Trace({LineOp::Dtr, LineOp::Rts, LineOp::Txd}), "dtr:1 rts:0 txd:1 dtr:0");
  EXPECT_TRUE(board->txdBreak);
  EXPECT_FALSE(board->rts);
}

TEST_F(TerminalTest, CreationSelects9600WithoutReopening) {
  TForm1& f = MakeForm();
  EXPECT_EQ(f.PanelTerminal->BaudSel->currentText(), QStringLiteral("9600"));
  EXPECT_EQ(f.PanelTerminal->BaudSel->currentIndex(), 5);
  EXPECT_EQ(board->openCount, 1);
  EXPECT_EQ(board->settings.baud, 9600);
  EXPECT_FALSE(f.Timer1->isActive());
}

TEST_F(TerminalTest, TypedBaudReopensOnEveryKeystrokeThenComMenuRestores9600) {
  TerminalPanel& t = OpenTerminal();
  std::vector<long> rates;  // the baud of every reopen, accepted or not
  board->accepts = [&rates](const LineSettings& s) {
    rates.push_back(s.baud);
    return s.baud == 19200 || s.baud == 9600;
  };
  QTest::mouseClick(t.DTRsel, Qt::LeftButton);
  QTest::mouseClick(t.TXDsel, Qt::LeftButton);
  form->TabControl1->setCurrentIndex(0);  // Timer1 off
  t.BaudSel->lineEdit()->clear();         // the emptied edit field
  board->ClearLog();
  QTest::keyClicks(t.BaudSel->lineEdit(), QStringLiteral("19200"));
  // Neither Enter nor leaving the field is a change, though the text matches an item.
  QTest::keyClick(t.BaudSel->lineEdit(), Qt::Key_Return);
  emit t.BaudSel->lineEdit()->editingFinished();
  EXPECT_EQ(rates, (std::vector<long>{1, 19, 192, 1920, 19200}));
  // Each keystroke: the port closed and opened again with the text so far, the ticked lines
  // back on, the 2 ms time-out. Only 19200 is a rate the port takes.
  auto reopen = [](int openCount, int accepted) {
    return "close:0 open:" + std::to_string(openCount) + " config:" + std::to_string(accepted) +
           " timeouts:10 dtr:1 rts:1 txd:1 timeouts:2";
  };
  EXPECT_EQ(board->Trace({LineOp::Open, LineOp::Close, LineOp::Configure, LineOp::Timeouts,
                          LineOp::Dtr, LineOp::Rts, LineOp::Txd}),
            reopen(2, 0) + " " + reopen(3, 0) + " " + reopen(4, 0) + " " + reopen(5, 0) + " " +
                reopen(6, 1));
  EXPECT_EQ(board->lastOpenedName, "COM3");
  EXPECT_EQ(board->settings.baud, 19200);
  EXPECT_EQ(PortTimeoutConstant(), 2);
  EXPECT_TRUE(form->Timer1->isActive());

  form->com3Item->trigger();
  EXPECT_EQ(board->settings.baud, 9600);
  EXPECT_EQ(PortTimeoutConstant(), 300);
  EXPECT_TRUE(board->rts);
  EXPECT_FALSE(board->dtr);
  EXPECT_EQ(t.BaudSel->currentText(), QStringLiteral("19200"));
}

TEST_F(TerminalTest, PickingAnItemReopensWithItsText) {
  TerminalPanel& t = OpenTerminal();
  PortNumber = 7;  // as if the settings named COM7 but another choice failed since
  QTest::keyClick(t.BaudSel, Qt::Key_Down);  // 9600 -> 19200
  EXPECT_EQ(board->lastOpenedName, "COM7");
  EXPECT_EQ(board->settings.baud, 19200);
  EXPECT_EQ(board->Trace({LineOp::Rts, LineOp::Dtr, LineOp::Txd}), "rts:1");
  EXPECT_EQ(PortNumber, 7);
}

}  // namespace
}  // namespace quobin::testing
