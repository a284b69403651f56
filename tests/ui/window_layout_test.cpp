// The window's layout: every control at its place and size, with its caption, initial text
// and font, in the panel it belongs to.
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTimer>

#include "tests/ui/form_fixture.h"
#include "ui/fonts.h"
#include "ui/paint_box.h"
#include "ui/panel_frame.h"
#include "ui/panel_interface.h"
#include "ui/panel_start.h"
#include "ui/panel_terminal.h"
#include "ui/panel_upload.h"

namespace quobin::testing {
namespace {

// Makes the main window afresh in each test and holds its creation-time state against literal
// expectations. The first test walks the kPlaces table, finds each control by object name, and
// compares parent, position, size, text (through TextOf) and font (through ExpectFaceOfMark, which
// draws a letter with ShowFace and counts its rows). A second test grabs rendered controls and
// measures them with InkRows. The remaining tests check the window frame, menus, tabs, timers,
// panel visibility and control settings.
constexpr int kSized = -1;  // width and height follow the text (labels)

// One row of expectations. The parent is the immediate parent widget, and left and top are
// relative to it: Memo1 at 16,16 inside PanelUpload at 16,24 lies at 32,40 in TabControl1. A
// kSized width alone selects the size-hint check, and the height is then not read.
struct Place {
  const char* name;
  const char* parent;
  int left, top, width, height;
  // An empty string is a real expectation, unlike nullptr: MemoBinOut must hold no text, while the
  // text of PaintBox1 is not looked at.
  const char* text;  // caption or content; nullptr: not checked
  int fontPixels;    // the mark: "MS Sans Serif" (Memo1: "Courier") of that character height;
                     // 0: the window's font
};

// clang-format off
const Place kPlaces[] = {
    {"TabControl1", "ClientArea", 0, 8, 497, 377, nullptr, 0},
    {"PanelStart", "TabControl1", 0, 24, 465, 345, nullptr, 0},
    {"PanelUpload", "TabControl1", 16, 24, 473, 337, nullptr, 0},
    {"PanelTerminal", "TabControl1", 8, 32, 473, 305, nullptr, 0},
    {"PanelInterface", "TabControl1", 16, 40, 457, 281, nullptr, 0},
    {"PanelOszi", "TabControl1", 8, 24, 473, 313, nullptr, 0},
    {"PanelProgram", "TabControl1", 8, 24, 473, 297, nullptr, 0},
    {"PanelFuses", "TabControl1", 56, 56, 337, 225, nullptr, 0},
    {"PanelPorts", "TabControl1", 56, 40, 353, 233, nullptr, 0},
    // PanelStart
    {"Image1", "PanelStart", 40, 16, 417, 297, nullptr, 0},
    // PanelUpload
    {"Memo1", "PanelUpload", 16, 16, 441, 225, nullptr, 11},
    {"ProgressBar2", "PanelUpload", 16, 256, 441, 17, nullptr, 0},
    {"Upload", "PanelUpload", 16, 280, 121, 33, "Hex-Datei laden", 0},
    {"Button7", "PanelUpload", 160, 280, 137, 33, "Reload", 0},
    {"Edit6", "PanelUpload", 352, 288, 73, 21, " ", 0},
    // PanelTerminal
    {"Label8", "PanelTerminal", 16, 4, kSized, kSized, "Bytes senden", 11},
    {"Label9", "PanelTerminal", 112, 4, kSized, kSized, "Bytes empfangen", 11},
    {"Label10", "PanelTerminal", 16, 156, kSized, kSized, "Text senden", 11},
    {"Label11", "PanelTerminal", 224, 156, kSized, kSized, "Text empfangen", 11},
    {"MemoBinOut", "PanelTerminal", 16, 24, 81, 121, "", 0},
    {"MemoBinIn", "PanelTerminal", 112, 24, 273, 121, "MemoBinIn", 0},
    {"MemoTextOut", "PanelTerminal", 16, 176, 185, 121, "", 0},
    {"MemoTextIn", "PanelTerminal", 216, 176, 169, 121, "MemoTextIn", 0},
    {"BaudSel", "PanelTerminal", 400, 36, 57, 21, "9600", 0},
    {"Label2", "PanelTerminal", 400, 65, kSized, kSized, "Baud", 13},
    {"DTRsel", "PanelTerminal", 400, 112, 57, 17, "DTR", 13},
    {"RTSsel", "PanelTerminal", 400, 152, 57, 17, "RTS", 13},
    {"TXDsel", "PanelTerminal", 400, 184, 57, 17, "TXD", 13},
    {"CTSin", "PanelTerminal", 400, 216, 57, 17, "CTS", 13},
    {"Clear", "PanelTerminal", 392, 240, 73, 25, "Clear", 0},
    // PanelInterface
    {"Label7", "PanelInterface", 40, 40, kSized, kSized, "PWM am Ausgang B0", 0},
    {"ScrollBar1", "PanelInterface", 40, 64, 225, 17, nullptr, 0},
    {"Label13", "PanelInterface", 280, 64, kSized, kSized, "0", 0},
    {"Button3", "PanelInterface", 320, 56, 97, 25, "PWM initialisieren ", 0},
    {"CheckBox1", "PanelInterface", 40, 136, 57, 17, "ddrb.0", 0},
    {"CheckBox2", "PanelInterface", 40, 184, 73, 17, "ddrb.3", 0},
    {"CheckBox3", "PanelInterface", 40, 240, 81, 17, "ddrb.4", 0},
    {"CheckBox4", "PanelInterface", 128, 136, 97, 17, "portb.0", 0},
    {"CheckBox5", "PanelInterface", 128, 184, 57, 17, "portb.3", 0},
    {"CheckBox6", "PanelInterface", 128, 240, 57, 17, "portb.4", 0},
    {"CheckBox7", "PanelInterface", 224, 136, 57, 17, "pinb.0", 0},
    {"CheckBox8", "PanelInterface", 224, 184, 57, 17, "pinb.3", 0},
    {"CheckBox9", "PanelInterface", 224, 240, 65, 17, "pinb.4", 0},
    {"Edit3", "PanelInterface", 312, 184, 73, 24, " ", 13},
    {"Label12", "PanelInterface", 400, 184, kSized, kSized, "ADC3", 0},
    {"Edit2", "PanelInterface", 312, 240, 73, 24, " ", 13},
    {"Label15", "PanelInterface", 400, 240, kSized, kSized, "ADC2", 0},
    // PanelOszi
    {"PaintBox1", "PanelOszi", 16, 24, 363, 257, nullptr, 0},
    {"Button4", "PanelOszi", 392, 24, 73, 33, "1 Kanal", 0},
    {"Button5", "PanelOszi", 392, 64, 73, 33, "2 Kanäle", 0},
    // PanelProgram
    {"GroupBox1", "PanelProgram", 24, 24, 425, 137, "Reset-Zustand erforderlich (RES - GND)", 0},
    {"ProgramHex", "GroupBox1", 24, 40, 201, 33, "Bootloader und Fuses ", 0},
    {"Edit4", "GroupBox1", 312, 52, 73, 21, " ", 0},
    {"ProgressBar1", "GroupBox1", 24, 96, 361, 17, nullptr, 0},
    {"GroupBox2", "PanelProgram", 24, 184, 425, 105, "Run-Zustand erforderlich (RES offen)", 0},
    {"ButtonKal", "GroupBox2", 24, 40, 201, 33, "RC-Oszillator kalibrieren", 0},
    {"Edit5", "GroupBox2", 312, 44, 73, 21, " ", 0},
    // PanelFuses
    {"Button1", "PanelFuses", 64, 48, 209, 33, "Ausschalten, RTS=0, DTR=0", 0},
    {"Button2", "PanelFuses", 64, 96, 209, 33, "Einschaltern, RTS=1", 0},
    {"Button6", "PanelFuses", 64, 144, 209, 33, "Einschalten, RTS=1, DTR=1", 0},
    // PanelPorts
    {"Shape1", "PanelPorts", 152, 40, 49, 81, nullptr, 0},
    {"Shape2", "PanelPorts", 120, 56, 25, 1, nullptr, 0},
    {"Shape3", "PanelPorts", 120, 104, 25, 1, nullptr, 0},
    {"Shape4", "PanelPorts", 208, 80, 25, 1, nullptr, 0},
    {"CheckBoxTXD", "PanelPorts", 40, 48, 81, 17, "PB2 (TXD)", 0},
    {"CheckBoxDTR", "PanelPorts", 40, 96, 73, 17, "PB0 (DTR)", 0},
    {"CheckBoxCTS", "PanelPorts", 240, 72, 89, 17, "PB1 (CTS)", 0},
};
// clang-format on

QString TextOf(QWidget* w) {
  // The kind of widget decides where its text is read. Push buttons and check boxes both come
  // through QAbstractButton, so they need no branches of their own.
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
  if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
  if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
  if (auto* m = qobject_cast<QPlainTextEdit*>(w)) return m->toPlainText();
  if (auto* g = qobject_cast<QGroupBox*>(w)) return g->title();
  if (auto* c = qobject_cast<QComboBox*>(w)) return c->currentText();
  if (auto* p = qobject_cast<PanelFrame*>(w)) return p->Caption();
  // A visible marker instead of an empty string, so a row that gives a text, even "", for an
  // unsupported kind of widget fails.
  return QStringLiteral("<no text>");
}

// A face as it shows on the screen: its family, the height of its line and the rows an "H"
// fills, drawn with it.
struct ShownFace {
  QString family;
  // line comes from the font metrics, capitalRows from counted pixels, so the second also notices
  // a face that is drawn differently from what its metrics say.
  int line, capitalRows;
};

// The glyph goes black on white with its baseline at y = 48, which leaves room above it for the
// capital. Counting its dark rows gives the height that reaches the screen, whatever size the font
// was asked for.
ShownFace ShowFace(const QFont& font) {
  QImage image(64, 64, QImage::Format_RGB32);
  image.fill(Qt::white);
  {
    // The inner block ends the painter before the pixels are read.
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(8, 48, QStringLiteral("H"));
  }
  // Start values outside the image let the first dark pixel set both ends. Rows 39 to 47 give 47 -
  // 39 + 1 = 9. With no dark pixel the result is -1 - 64 + 1 = -64, not 0.
  int top = image.height(), bottom = -1;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (qGray(image.pixel(x, y)) < 128) top = std::min(top, y), bottom = std::max(bottom, y);
    }
  }
  // QFontInfo names the face that was actually matched. QFont::family() would only repeat the
  // requested name, even when a substitute is drawn.
  return {QFontInfo(font).family(), QFontMetrics(font).height(), bottom - top + 1};
}

// What the faces of Windows are at 96 dpi (sserife.fon, coure.fon): the 8-point "MS Sans Serif"
// has a line of 13 px and an "H" of 9 rows, the 10-point face a line of 16 px and an "H" of
// 10 rows. "Courier" has one face, 10 points, with a line of 13 px.
constexpr int kSansLine8 = 13, kSansCapitalRows8 = 9;
constexpr int kSansLine10 = 16, kSansCapitalRows10 = 10;
constexpr int kCourierLine = 13;

// A mark of 13 px is "MS Sans Serif" with characters 13 px high, the 10-point face; 11 px and
// the window's own font are the 8-point face.
void ExpectFaceOfMark(const QWidget* w, int mark, bool courier) {
  // The mark is a character height, not a line height: mark 13 expects a line of 16 px, while
  // marks 11 and 0 expect a line of 13 px. The font comes from the widget itself, so a font
  // inherited from its parent is measured as well.
  const ShownFace face = ShowFace(w->font());
  if (courier) {
    // Without the bitmap face nothing is checked for this control. The mark plays no part in the
    // Courier case.
    if (!HaveBitmapCourier()) return;
    EXPECT_EQ(face.family, QStringLiteral("Courier"));
    EXPECT_EQ(face.line, kCourierLine);
    return;
  }
  if (HaveBitmapSans()) {
    EXPECT_EQ(face.family, QStringLiteral("MS Sans Serif"));
    EXPECT_EQ(face.line, mark == 13 ? kSansLine10 : kSansLine8);
    EXPECT_EQ(face.capitalRows, mark == 13 ? kSansCapitalRows10 : kSansCapitalRows8);
  } else {
    // An outline face stands in: the 13 px mark still draws taller characters.
    const ShownFace small = ShowFace(w->window()->font());
    if (mark == 13) {
      EXPECT_GT(face.capitalRows, small.capitalRows);
    } else {
      EXPECT_EQ(face.capitalRows, small.capitalRows);
    }
  }
}

using WindowLayout = FormFixture;

TEST_F(WindowLayout, EveryControlAtItsPlaceWithItsTextAndFont) {
  TForm1& f = MakeForm();
  for (const Place& p : kPlaces) {
    SCOPED_TRACE(p.name);
    auto* w = f.findChild<QWidget*>(QString::fromUtf8(p.name));
    // The pointers are used just below, so a missing control ends the whole test here and later
    // rows go unchecked. The EXPECT checks that follow let the loop run on, with the row's name in
    // each failure.
    ASSERT_NE(w, nullptr);
    ASSERT_NE(w->parentWidget(), nullptr);
    EXPECT_EQ(w->parentWidget()->objectName(), QString::fromUtf8(p.parent));
    EXPECT_EQ(w->x(), p.left);
    EXPECT_EQ(w->y(), p.top);
    if (p.width == kSized) {
      EXPECT_EQ(w->size(), w->sizeHint());  // a label's size follows its text
    } else {
      EXPECT_EQ(w->width(), p.width);
      EXPECT_EQ(w->height(), p.height);
    }
    if (p.text) {
      EXPECT_EQ(TextOf(w), QString::fromUtf8(p.text));
    }
    ExpectFaceOfMark(w, p.fontPixels, std::string(p.name) == "Memo1");
  }
}

// The rows of a grabbed control that hold ink (its text), top to bottom.
int InkRows(const QImage& image) {
  // Dark pixels of a frame or an indicator count as well as text, so the caller must pass an image
  // cut down to the text. The limit of 96 is stricter than ShowFace's 128, because a grabbed
  // control has its own background instead of pure white. An image without ink gives minus its
  // height.
  int top = image.height(), bottom = -1;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (qGray(image.pixel(x, y)) < 96) top = std::min(top, y), bottom = std::max(bottom, y);
    }
  }
  return bottom - top + 1;
}

// What the window shows, grabbed offscreen: the 13 px mark's capitals ("CTS" beside its box)
// are a row taller than the window's own ("ADC3"), and a menu that drops down shows its items
// ("COM1:") in the window's font, not the toolkit's.
TEST_F(WindowLayout, GrabbedTextShowsTheFacesOfItsMarks) {
  if (!HaveBitmapSans()) GTEST_SKIP() << "no bitmap MS Sans Serif installed";
  TForm1& f = MakeForm();
  f.show();
  auto* adc3 = f.findChild<QLabel*>(QStringLiteral("Label12"));
  // Both panels are hidden at creation, so they are shown directly, without going through a tab,
  // before their controls are grabbed.
  f.PanelInterface->show();
  f.PanelTerminal->show();
  const int windowRows = InkRows(adc3->grab().toImage());
  EXPECT_EQ(windowRows, kSansCapitalRows8);
  QCheckBox* cts = f.PanelTerminal->CTSin;
  // The contents rectangle leaves out the box beside the caption, whose outline would otherwise
  // add to the ink rows. The style works it out from the option, which therefore has to be filled
  // from the check box first.
  QStyleOptionButton option;
  option.initFrom(cts);
  const QRect text = cts->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, cts);
  EXPECT_EQ(InkRows(cts->grab(text).toImage()), kSansCapitalRows10);

  // popup() returns at once, where exec() would wait for a choice. The menu must be open for its
  // item to be grabbed in place.
  f.COM1->popup(QPoint(0, 0));
  ASSERT_TRUE(f.COM1->isVisible());
  const QImage item = f.COM1->grab(f.COM1->actionGeometry(f.com1Item)).toImage();
  f.COM1->hide();
  // "COM1:" and "ADC3" both reach capital height, so equal faces give equal row counts, here 9.
  EXPECT_EQ(InkRows(item), windowRows);
  EXPECT_EQ(QFontInfo(f.COM1->font()).family(), QStringLiteral("MS Sans Serif"));
}

TEST_F(WindowLayout, WindowCaptionClientAreaAndFixedSize) {
  TForm1& f = MakeForm();
  EXPECT_EQ(f.objectName(), QStringLiteral("Form1"));
  EXPECT_EQ(f.windowTitle(), QStringLiteral("Quobin Vantrel over RS232"));
  f.show();
  QWidget* client = f.centralWidget();
  EXPECT_EQ(client->size(), QSize(492, 367));
  // QRect::bottom() is the last row inside the rectangle: a bar of height 20 at the top ends at
  // row 19, and the client area starts at 20.
  EXPECT_EQ(client->y(), f.menuBar()->geometry().bottom() + 1);  // under the menu bar
  EXPECT_EQ(f.minimumSize(), f.maximumSize());                   // not resizable
  EXPECT_EQ(f.size(), f.minimumSize());
  // The menu bar's height depends on style and font, so it is read from the window. The sum leaves
  // no room for a further bar.
  EXPECT_EQ(f.height(), f.menuBar()->height() + 367);
}

TEST_F(WindowLayout, MenuBarTabsAndTimersAtCreation) {
  TForm1& f = MakeForm();
  QStringList menus;
  // Each top-level entry must carry a menu, since its object name is read without a check.
  for (QAction* a : f.MainMenu1->actions()) menus << a->text() + "=" + a->menu()->objectName();
  EXPECT_EQ(menus.join(' '), QStringLiteral("Datei=Datei COM=COM1 Chip=Chip1 Hilfe=Hilfe1"));
  EXPECT_EQ(f.quitItem->text(), QStringLiteral("Beenden"));
  EXPECT_EQ(f.aboutItem->text(), QStringLiteral("über..."));
  QStringList items;
  for (QAction* a : f.COM1->actions()) {
    // An entry with a submenu is listed under the menu's name, the others under the action's. The
    // separator has neither name nor text and appears as a lone "=".
    items << (a->menu() ? a->menu()->objectName() : a->objectName()) + "=" + a->text();
  }
  EXPECT_EQ(items.join(' '), QStringLiteral("Com11=COM1: COM21=COM2: COM31=COM3: COM41=COM4: "
                                            "COM51=COM5: COM61=COM6: COM71=COM7: COM81=COM8: "
                                            "COM91=COM9: = Weitere1=Weitere …"));
  EXPECT_TRUE(f.COM1->actions()[9]->isSeparator());
  EXPECT_EQ(f.COM1->actions()[10]->menu(), f.ComMore);
  ASSERT_EQ(f.TabControl1->count(), 3);
  EXPECT_EQ(f.TabControl1->tabText(0), QStringLiteral("Start"));
  EXPECT_EQ(f.TabControl1->tabText(1), QStringLiteral("Upload"));
  EXPECT_EQ(f.TabControl1->tabText(2), QStringLiteral("Terminal"));
  EXPECT_EQ(f.TabControl1->currentIndex(), 0);
  EXPECT_FALSE(f.Timer1->isActive());
  EXPECT_EQ(f.Timer1->interval(), 100);
  EXPECT_TRUE(f.Timer2->isActive());
  EXPECT_EQ(f.Timer2->interval(), 1000);
}

TEST_F(WindowLayout, OnlyTheStartPanelShowsAndNoPanelHasABevel) {
  TForm1& f = MakeForm();
  for (PanelFrame* panel : f.Panels()) {
    SCOPED_TRACE(panel->objectName().toStdString());
    // The window is not shown here, so isVisible() would be false for every panel. isVisibleTo()
    // tells what would show if the window did.
    EXPECT_EQ(panel->isVisibleTo(&f), panel == static_cast<PanelFrame*>(f.PanelStart));
    EXPECT_FALSE(panel->HasOuterBevel());
  }
}

TEST_F(WindowLayout, ControlSettingsOfTheTables) {
  TForm1& f = MakeForm();
  auto* memo1 = f.findChild<QPlainTextEdit*>(QStringLiteral("Memo1"));
  EXPECT_EQ(memo1->blockCount(), 148);
  // Together with the block count this means 148 lines holding nothing but white space.
  EXPECT_EQ(memo1->toPlainText().trimmed(), QString());
  EXPECT_TRUE(QFontInfo(memo1->font()).fixedPitch());
  for (const char* name : {"MemoBinIn", "MemoTextIn"}) {
    auto* m = f.findChild<QPlainTextEdit*>(QString::fromUtf8(name));
    EXPECT_TRUE(m->isReadOnly()) << name;
  }
  for (const char* name : {"Memo1", "MemoBinOut", "MemoBinIn", "MemoTextOut", "MemoTextIn"}) {
    auto* m = f.findChild<QPlainTextEdit*>(QString::fromUtf8(name));
    EXPECT_EQ(m->lineWrapMode(), QPlainTextEdit::WidgetWidth) << name;
    EXPECT_EQ(m->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff) << name;
    EXPECT_EQ(m->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff) << name;
  }
  for (const char* name : {"ProgressBar1", "ProgressBar2"}) {
    auto* bar = f.findChild<QProgressBar*>(QString::fromUtf8(name));
    EXPECT_EQ(bar->minimum(), 0);
    // The range before any run; an upload sets the maximum to its number of flash pages.
    EXPECT_EQ(bar->maximum(), 10);
    EXPECT_EQ(bar->value(), 0);
  }
  auto* scroll = f.findChild<QScrollBar*>(QStringLiteral("ScrollBar1"));
  EXPECT_EQ(scroll->orientation(), Qt::Horizontal);
  EXPECT_EQ(scroll->minimum(), 0);
  EXPECT_EQ(scroll->maximum(), 255);
  EXPECT_EQ(scroll->singleStep(), 1);
  EXPECT_EQ(scroll->pageStep(), 1);
  QComboBox* baud = f.PanelTerminal->BaudSel;
  EXPECT_TRUE(baud->isEditable());
  QStringList rates;
  for (int i = 0; i < baud->count(); ++i) rates << baud->itemText(i);
  EXPECT_EQ(rates.join(' '), QStringLiteral("300 600 1200 2400 4800 9600 19200 38400 115200"));
  // Counting from 0, entry 5 is "9600", the text kPlaces expects for BaudSel.
  EXPECT_EQ(baud->currentIndex(), 5);  // selected by the program at the end of start-up
  EXPECT_EQ(board->openCount, 1);      // ... which did not reopen the port
  const char* ticked[] = {"RTSsel"};
  for (const char* name : {"DTRsel", "RTSsel", "TXDsel", "CTSin"}) {
    auto* box = f.findChild<QAbstractButton*>(QString::fromUtf8(name));
    // Just RTSsel may be ticked: the comparison is true for that name and false for the other
    // three.
    EXPECT_EQ(box->isChecked(), std::string(name) == ticked[0]) << name;
  }
  // The circuit: a 24-bit bitmap of 417 x 291 pixels, placed at the picture's top left.
  auto* image = f.findChild<QLabel*>(QStringLiteral("Image1"));
  QImage bitmap = image->pixmap().toImage();
  EXPECT_EQ(bitmap.size(), QSize(417, 291));
  // Converting the pixmap to an image may pad 24-bit pixels to 32, so both depths pass, and the
  // missing alpha channel is checked separately.
  EXPECT_EQ(bitmap.depth() == 24 || bitmap.depth() == 32, true);
  EXPECT_FALSE(bitmap.hasAlphaChannel());
  // The label is 297 px high and the picture 291, so QLabel's default vertical centring would move
  // it about 3 px down.
  EXPECT_EQ(image->alignment(), Qt::AlignLeft | Qt::AlignTop);
}

}  // namespace
}  // namespace quobin::testing
