#include "ui/panel_frame.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

#include "ui/fonts.h"

namespace quobin {

PanelFrame::PanelFrame(const QString& objectName, const QString& caption, QWidget* parent)
    : QFrame(parent), caption_(caption) {
  setObjectName(objectName);
  setAutoFillBackground(true);  // opaque in the button-face colour, over the tab strip
  SetOuterBevel(true);
}

void PanelFrame::SetOuterBevel(bool raised) {
  if (raised) {
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setLineWidth(1);
  } else {
    setFrameStyle(QFrame::NoFrame);
  }
}

void PanelFrame::paintEvent(QPaintEvent* event) {
  QFrame::paintEvent(event);
  if (caption_.isEmpty()) return;
  QPainter painter(this);
  painter.setFont(font());
  painter.setPen(palette().color(QPalette::WindowText));
  painter.drawText(rect(), Qt::AlignCenter, caption_);
}

void Place(QWidget* widget, int left, int top, int width, int height) {
  widget->setGeometry(left, top, width, height);
}

namespace {

constexpr int kProgressMax = 10;  // the progress bars count tenths

template <typename W>
W* Named(W* widget, const char* name, int fontPixels) {
  widget->setObjectName(QString::fromUtf8(name));
  if (fontPixels > 0) widget->setFont(SansFont(fontPixels));
  return widget;
}

}  // namespace

QLabel* MakeLabel(QWidget* parent, const char* name, int left, int top, const QString& text,
                  int fontPixels) {
  auto* label = Named(new QLabel(text, parent), name, fontPixels);
  label->move(left, top);
  label->adjustSize();
  return label;
}

QPushButton* MakeButton(QWidget* parent, const char* name, int left, int top, int width, int height,
                        const QString& caption) {
  auto* button = Named(new QPushButton(caption, parent), name, 0);
  Place(button, left, top, width, height);
  return button;
}

QLineEdit* MakeEdit(QWidget* parent, const char* name, int left, int top, int width, int height,
                    const QString& text, int fontPixels) {
  auto* edit = Named(new QLineEdit(text, parent), name, fontPixels);
  Place(edit, left, top, width, height);
  return edit;
}

namespace {

// A plain-text memo that takes a paste, a middle-click or a drop of data with no format at all
// as nothing to insert. Qt 6.4's text control reads the first of the data's formats without
// asking whether there is one, so Ctrl+V on an empty clipboard (an X11 clipboard that no
// program owns offers no format) read through a null pointer and ended the program.
class Memo final : public QPlainTextEdit {
 public:
  using QPlainTextEdit::QPlainTextEdit;

 protected:
  bool canInsertFromMimeData(const QMimeData* source) const override {
    return source != nullptr && !source->formats().isEmpty() &&
           QPlainTextEdit::canInsertFromMimeData(source);
  }
  void insertFromMimeData(const QMimeData* source) override {
    if (source == nullptr || source->formats().isEmpty()) return;
    QPlainTextEdit::insertFromMimeData(source);
  }
};

}  // namespace

QPlainTextEdit* MakeMemo(QWidget* parent, const char* name, int left, int top, int width,
                         int height, const QString& text, bool readOnly) {
  auto* memo = Named(new Memo(parent), name, 0);
  memo->setPlainText(text);
  memo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  memo->setReadOnly(readOnly);
  Place(memo, left, top, width, height);
  return memo;
}

QCheckBox* MakeCheckBox(QWidget* parent, const char* name, int left, int top, int width, int height,
                        const QString& caption, bool ticked, int fontPixels) {
  auto* box = Named(new QCheckBox(caption, parent), name, fontPixels);
  box->setChecked(ticked);
  Place(box, left, top, width, height);
  return box;
}

QProgressBar* MakeProgressBar(QWidget* parent, const char* name, int left, int top, int width,
                              int height) {
  auto* bar = Named(new QProgressBar(parent), name, 0);
  bar->setRange(0, kProgressMax);
  bar->setValue(0);
  bar->setTextVisible(false);
  Place(bar, left, top, width, height);
  return bar;
}

QGroupBox* MakeGroupBox(QWidget* parent, const char* name, int left, int top, int width, int height,
                        const QString& caption) {
  auto* box = Named(new QGroupBox(caption, parent), name, 0);
  Place(box, left, top, width, height);
  return box;
}

}  // namespace quobin
