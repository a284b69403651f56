// The tab strip's change handler: the panel shown, the terminal started afresh, the port
// purged, the timers switched; and selecting the selected tab does nothing.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpontaneKeyEvent>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include "tests/ui/form_fixture.h"
#include "ui/paint_box.h"
#include "ui/panel_frame.h"
#include "ui/panel_interface.h"
#include "ui/panel_oszi.h"
#include "ui/panel_start.h"
#include "ui/panel_terminal.h"
#include "ui/panel_upload.h"

namespace quobin::testing {
namespace {

struct Branch {
  int index;
  const char* shown;  // nullptr: nothing changes (as after creation)
  bool timer1, timer2, purges;
};

void PrintTo(const Branch& b, std::ostream* os) {
  *os << "selection " << b.index;
}

class TabBranches : public FormFixture, public ::testing::WithParamInterface<Branch> {};

// The names of the visible panels.
std::string ShownPanels(const TForm1& f) {
  std::string shown;
  for (PanelFrame* panel : f.Panels()) {
    if (panel->isVisibleTo(&f))
      shown += (shown.empty() ? "" : " ") + panel->objectName().toStdString();
  }
  return shown;
}

TEST_P(TabBranches, ShowItsPanelAndSwitchTheTimers) {
  const Branch& b = GetParam();
  TForm1& f = MakeForm();
  f.show();
  board->ClearLog();
  f.TabControl1Change(b.index);
  EXPECT_EQ(ShownPanels(f), b.shown ? b.shown : "PanelStart");
  EXPECT_EQ(f.Timer1->isActive(), b.timer1);
  EXPECT_EQ(f.Timer2->isActive(), b.timer2);
  EXPECT_EQ(board->Trace({LineOp::Purge}), b.purges ? "purge:0" : "");
  for (PanelFrame* panel : f.Panels()) EXPECT_FALSE(panel->HasOuterBevel());
}

INSTANTIATE_TEST_SUITE_P(Selections, TabBranches,
                         ::testing::Values(Branch{0, "PanelStart", false, false, false},
                                           Branch{1, "PanelUpload", false, false, false},
                                           Branch{2, "PanelTerminal", true, false, true},
                                           Branch{6, "PanelInterface", false, true, true},
                                           Branch{7, "PanelOszi", false, false, false},
                                           Branch{3, nullptr, false, true, false},
                                           Branch{5, nullptr, false, true, false},
                                           Branch{-1, nullptr, false, true, false}),
                         [](const auto& info) {
                           return "Index" +
                                  std::to_string(info.param.index < 0 ? 99 : info.param.index);
                         });

TEST_F(FormFixture, EverySelectionOfTheTerminalStartsItAfresh) {
  TForm1& f = MakeForm();
  f.show();
  TerminalPanel& t = *f.PanelTerminal;
  f.TabControl1->setCurrentIndex(2);  // as the user's pick does
  EXPECT_EQ(t.MemoBinIn->toPlainText(), QString());
  EXPECT_EQ(t.MemoTextIn->toPlainText(), QString());
  const int timerId = f.Timer1->timerId();
  ASSERT_GE(timerId, 0);

  // What the user typed and what arrived, then "Upload" and "Terminal" again.
  t.MemoBinOut->setPlainText(QStringLiteral("12"));
  t.MemoTextOut->setPlainText(QStringLiteral("hello"));
  t.MemoBinIn->setPlainText(QStringLiteral("1 2 3"));
  t.MemoTextIn->setPlainText(QStringLiteral("abc"));
  BinInLine = 4;
  TextInLine = 2;
  DecimalEntry = 12;
  f.TabControl1->setCurrentIndex(1);
  EXPECT_FALSE(f.Timer1->isActive());
  EXPECT_EQ(t.MemoTextOut->toPlainText(), QStringLiteral("hello"));  // Upload leaves it
  board->ClearLog();
  f.TabControl1->setCurrentIndex(2);
  for (QPlainTextEdit* memo : {t.MemoBinIn, t.MemoBinOut, t.MemoTextIn, t.MemoTextOut}) {
    EXPECT_EQ(memo->toPlainText(), QString()) << memo->objectName().toStdString();
  }
  EXPECT_EQ(BinInLine, 0);
  EXPECT_EQ(TextInLine, 0);
  EXPECT_EQ(DecimalEntry, 12);  // not the tab's to reset
  EXPECT_EQ(board->Trace({LineOp::Purge}), "purge:0");
  EXPECT_TRUE(f.Timer1->isActive());

  // Switching on a timer that already runs keeps its period going.
  const int running = f.Timer1->timerId();
  f.TabControl1Change(2);
  EXPECT_EQ(f.Timer1->timerId(), running);
}

TEST_F(FormFixture, SelectingTheSelectedTabDoesNothing) {
  TForm1& f = MakeForm();
  f.show();
  QTabBar* tabs = f.TabControl1;
  QSignalSpy changes(tabs, &QTabBar::currentChanged);
  // Start is selected at creation: clicking it keeps the board poll running.
  QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(0).center());
  EXPECT_EQ(changes.count(), 0);
  EXPECT_TRUE(f.Timer2->isActive());

  QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(2).center());
  ASSERT_EQ(changes.count(), 1);
  EXPECT_EQ(ShownPanels(f), "PanelTerminal");
  EXPECT_FALSE(f.Timer2->isActive());
  f.PanelTerminal->MemoTextOut->setPlainText(QStringLiteral("typed"));
  const int timerId = f.Timer1->timerId();
  board->ClearLog();
  QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(2).center());
  EXPECT_EQ(changes.count(), 1);
  EXPECT_EQ(f.PanelTerminal->MemoTextOut->toPlainText(), QStringLiteral("typed"));
  EXPECT_EQ(board->Trace({LineOp::Purge}), "");
  EXPECT_EQ(f.Timer1->timerId(), timerId);
}

// One notch of the mouse wheel over `widget`, as the window system delivers it: to the widget
// under the pointer, passed up to its parents while none takes it.
void TurnWheel(QWidget* widget, int notches) {
  const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
  QWheelEvent wheel(at, widget->mapToGlobal(at), QPoint(), QPoint(0, notches * 120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  // Only the window system's events travel up to the parents (sendEvent would mark it as the
  // program's own), so it goes in as QTest sends its key events.
  QSpontaneKeyEvent::setSpontaneous(&wheel);
  qApp->notify(widget, &wheel);
}

TEST_F(FormFixture, TheMouseWheelNeverChangesTheTab) {
  TForm1& f = MakeForm();
  f.show();
  QSignalSpy changes(f.TabControl1, &QTabBar::currentChanged);
  struct {
    int tab;
    QWidget* under;  // where the pointer is
  } places[] = {
      {0, f.PanelStart->Image1},          // the circuit picture
      {1, f.PanelUpload->reloadButton},   // "Reload"
      {2, f.PanelTerminal->MemoTextOut},  // a memo with nothing to scroll
      {2, f.TabControl1},                 // the tabs themselves
  };
  for (const auto& p : places) {
    SCOPED_TRACE(p.under->objectName().toStdString());
    f.TabControl1->setCurrentIndex(p.tab);
    f.PanelTerminal->MemoTextOut->setPlainText(QStringLiteral("typed"));
    changes.clear();
    for (int notches : {-1, 1, -3, 3}) TurnWheel(p.under, notches);
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(f.TabControl1->currentIndex(), p.tab);
    EXPECT_EQ(f.PanelTerminal->MemoTextOut->toPlainText(), QStringLiteral("typed"));
  }
}

TEST_F(FormFixture, TheWheelOverTheStartPanelKeepsTheBoardPoll) {
  TForm1& f = MakeForm();
  f.show();
  TurnWheel(f.PanelStart->Image1, -1);
  EXPECT_EQ(f.TabControl1->currentIndex(), 0);
  EXPECT_TRUE(f.Timer2->isActive());
  EXPECT_TRUE(f.PanelStart->isVisible());
}

TEST_F(FormFixture, InterfaceSelectionUnticksTheSixBoxesEachChangeOnce) {
  TForm1& f = MakeForm();
  InterfacePanel& p = *f.PanelInterface;
  QCheckBox* boxes[] = {p.ddrb0Box, p.ddrb3Box, p.ddrb4Box, p.portb0Box, p.portb3Box, p.portb4Box};
  p.ddrb0Box->setChecked(true);
  p.ddrb4Box->setChecked(true);
  p.portb3Box->setChecked(true);
  QStringList changes;
  for (QCheckBox* box : boxes) {
    QObject::connect(box, &QCheckBox::toggled, [&changes, box](bool on) {
      changes << box->objectName() + (on ? ":1" : ":0");
    });
  }
  f.TabControl1Change(6);
  EXPECT_EQ(changes.join(' '), QStringLiteral("CheckBox1:0 CheckBox3:0 CheckBox5:0"));
  for (QCheckBox* box : boxes) EXPECT_FALSE(box->isChecked());
  changes.clear();
  f.TabControl1Change(6);  // nothing left to untick: no handler runs
  EXPECT_TRUE(changes.isEmpty());
}

TEST_F(FormFixture, OsziSelectionClearsThePaintBoxWithoutItsBottomEdge) {
  TForm1& f = MakeForm();
  f.show();
  PaintBox& box = *f.PanelOszi->PaintBox1;
  ASSERT_EQ(box.size(), QSize(363, 257));
  EXPECT_EQ(qAlpha(box.Image().pixel(100, 100)), 0);  // no colour of its own before
  f.TabControl1Change(7);
  const QImage& image = box.Image();
  const QRgb black = qRgb(0, 0, 0), white = qRgb(255, 255, 255);
  EXPECT_EQ(image.pixel(0, 0), black);
  EXPECT_EQ(image.pixel(180, 0), black);    // top edge
  EXPECT_EQ(image.pixel(0, 256), black);    // left edge down to the last row
  EXPECT_EQ(image.pixel(362, 256), black);  // right edge
  EXPECT_EQ(image.pixel(1, 1), white);
  EXPECT_EQ(image.pixel(180, 256), white);  // no bottom edge: the rectangle reaches below
  EXPECT_EQ(image.pixel(361, 128), white);
  EXPECT_EQ(box.PenColor(), QColor(Qt::black));
  EXPECT_EQ(box.BrushColor(), QColor(Qt::white));
  // What is drawn survives a repaint.
  box.repaint();
  EXPECT_EQ(box.grab().toImage().pixel(0, 100), black);
}

TEST(PaintBoxDrawing, RectangleAndLinesLeaveOutTheirRightBottomAndEnd) {
  PaintBox box(QStringLiteral("box"), nullptr);
  box.resize(20, 10);
  box.SetPenColor(Qt::red);
  box.SetBrushColor(Qt::blue);
  box.Rectangle(2, 2, 6, 5);  // outline on columns 2 and 5, rows 2 and 4
  const QImage& im = box.Image();
  EXPECT_EQ(im.pixel(2, 2), QColor(Qt::red).rgba());
  EXPECT_EQ(im.pixel(5, 4), QColor(Qt::red).rgba());
  EXPECT_EQ(im.pixel(3, 3), QColor(Qt::blue).rgba());
  EXPECT_EQ(qAlpha(im.pixel(6, 3)), 0);
  EXPECT_EQ(qAlpha(im.pixel(3, 5)), 0);
  box.SetPenColor(Qt::green);
  box.MoveTo(10, 1);
  box.LineTo(15, 1);
  EXPECT_EQ(im.pixel(10, 1), QColor(Qt::green).rgba());
  EXPECT_EQ(im.pixel(14, 1), QColor(Qt::green).rgba());
  EXPECT_EQ(qAlpha(im.pixel(15, 1)), 0);  // the end point is left out
  EXPECT_EQ(box.PenPos(), QPoint(15, 1));
  box.MoveTo(-5, 8);
  box.LineTo(30, 8);  // clipped to the box
  EXPECT_EQ(im.pixel(0, 8), QColor(Qt::green).rgba());
  EXPECT_EQ(im.pixel(19, 8), QColor(Qt::green).rgba());
}

}  // namespace
}  // namespace quobin::testing
