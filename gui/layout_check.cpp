/*
 * Lists the layout faults of a widget tree, measured with the style, fonts and geometry in force
 * at the call. Walk goes down through the visible children and appends to one shared list:
 * CheckText compares a text with the room the style gives it, then controls of the same parent are
 * compared in pairs by the area they use. The window must be shown and laid out first, since
 * hidden widgets are skipped; the root itself is not checked.
 */
#include "gui/layout_check.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionGroupBox>
#include <QTabBar>
#include <QTextDocument>
#include <algorithm>

namespace quobin {

namespace {

QString NameOf(const QWidget* w) {
  return w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className())
                                   : w->objectName();
}

// The text as drawn: "&Datei" shows "Datei".
QString Shown(QString text) {
  // A doubled mark stands for a real ampersand and is parked as \x01 first, or the removal below
  // would take it too: "A && &B" becomes "A \x01 &B", then "A \x01 B", then "A & B".
  text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
  text.remove(u'&');
  text.replace(u'\x01', u'&');
  return text;
}

// Blank text needs no room. A text exactly as wide as its room passes; one more pixel makes a
// fault.
void NeedWidth(QStringList& faults, const QWidget* w, const QString& text, int room) {
  const QString shown = Shown(text);
  if (shown.trimmed().isEmpty()) return;
  const int need = w->fontMetrics().horizontalAdvance(shown);
  if (need > room) {
    faults << QStringLiteral("clipped: %1 \"%2\" needs %3 px, has %4")
                  .arg(NameOf(w), shown)
                  .arg(need)
                  .arg(room);
  }
}

void NeedHeight(QStringList& faults, const QWidget* w, const QString& text, int room) {
  if (Shown(text).trimmed().isEmpty()) return;
  const int need = w->fontMetrics().height();
  if (need > room) {
    faults << QStringLiteral("clipped: %1 \"%2\" needs %3 px high, has %4")
                  .arg(NameOf(w), Shown(text))
                  .arg(need)
                  .arg(room);
  }
}

void CheckText(QStringList& faults, const QWidget* w) {
  const QStyle* style = w->style();
  if (const auto* label = qobject_cast<const QLabel*>(w)) {
    if (label->text().isEmpty() || label->wordWrap() || Qt::mightBeRichText(label->text())) return;
    const QRect room = label->contentsRect().adjusted(label->margin(), label->margin(),
                                                      -label->margin(), -label->margin());
    // horizontalAdvance takes no account of line breaks, so the lines are measured one by one;
    // measured whole, two lines of 60 px would seem to need about 120.
    for (const QString& line : label->text().split(u'\n')) NeedWidth(faults, w, line, room.width());
    const int lines = static_cast<int>(label->text().count(u'\n')) + 1;
    if (w->fontMetrics().height() * lines > room.height() && lines == 1)
      NeedHeight(faults, w, label->text(), room.height());
    return;
  }
  if (const auto* button = qobject_cast<const QAbstractButton*>(w)) {
    QStyleOptionButton option;
    option.initFrom(w);
    option.text = button->text();
    QStyle::SubElement contents = QStyle::SE_PushButtonContents;
    if (qobject_cast<const QCheckBox*>(w)) contents = QStyle::SE_CheckBoxContents;
    if (qobject_cast<const QRadioButton*>(w)) contents = QStyle::SE_RadioButtonContents;
    // The default element also marks "neither check box nor radio button": a button that still has
    // it and is no QPushButton, such as a tool button, is left out.
    if (!qobject_cast<const QPushButton*>(w) && contents == QStyle::SE_PushButtonContents) return;
    const QRect room = style->subElementRect(contents, &option, w);
    NeedWidth(faults, w, button->text(), room.width());
    NeedHeight(faults, w, button->text(), room.height());
    return;
  }
  if (const auto* box = qobject_cast<const QGroupBox*>(w)) {
    QStyleOptionGroupBox option;
    option.initFrom(w);
    option.text = box->title();
    option.subControls = QStyle::SC_GroupBoxLabel;
    option.lineWidth = 1;
    // The room for the title: the frame's width less the indent the style gives the label on
    // each side.
    const QRect label =
        style->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, w);
    // A label that starts at 9 in a box 200 px wide leaves 200 - 18 = 182 px. A negative start
    // counts as 0, so it cannot add room.
    NeedWidth(faults, w, box->title(), w->width() - 2 * std::max(0, label.left()));
    return;
  }
  if (const auto* combo = qobject_cast<const QComboBox*>(w)) {
    QStyleOptionComboBox option;
    option.initFrom(w);
    option.editable = combo->isEditable();
    const QRect field =
        style->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, w);
    NeedWidth(faults, w, combo->currentText(), field.width());
    return;
  }
  if (const auto* tabs = qobject_cast<const QTabBar*>(w)) {
    for (int i = 0; i < tabs->count(); ++i) {
      NeedWidth(faults, w, tabs->tabText(i), tabs->tabRect(i).width());
    }
  }
}

// Decides what takes part in the overlap test. Empty labels and plain containers do not, but Walk
// still looks inside containers.
bool IsControl(const QWidget* w) {
  if (const auto* label = qobject_cast<const QLabel*>(w)) return !label->text().isEmpty();
  return qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QComboBox*>(w) ||
         qobject_cast<const QLineEdit*>(w) || qobject_cast<const QAbstractSpinBox*>(w) ||
         qobject_cast<const QGroupBox*>(w);
}

// The part of a control that shows something: a label's text where its alignment puts it, a
// check box or radio button only as far as its indicator and text reach (their rectangles
// often run on to the next control, which is no fault); the whole rectangle of anything else.
QRect UsedRect(const QWidget* w) {
  if (const auto* label = qobject_cast<const QLabel*>(w);
      label != nullptr && !label->wordWrap() && !Qt::mightBeRichText(label->text())) {
    // A label shows its text where its alignment puts it; the rest of it is empty.
    const QFontMetrics metrics = label->fontMetrics();
    const QSize text = metrics.size(0, Shown(label->text()));
    const QRect inside = QStyle::alignedRect(label->layoutDirection(), label->alignment(), text,
                                             label->contentsRect());
    // Moves from the label's own coordinates to its parent's and cuts off what lies outside the
    // label. A 30 px text at the right of an 80 px label at x = 100 begins at 50 inside it, so at
    // 150 in the parent.
    return inside.translated(label->pos()) & label->geometry();
  }
  const bool check = qobject_cast<const QCheckBox*>(w) != nullptr;
  if (!check && qobject_cast<const QRadioButton*>(w) == nullptr) return w->geometry();
  QStyleOptionButton option;
  option.initFrom(w);
  option.text = static_cast<const QAbstractButton*>(w)->text();
  const QRect contents = w->style()->subElementRect(
      check ? QStyle::SE_CheckBoxContents : QStyle::SE_RadioButtonContents, &option, w);
  // contents.left() is where the text begins, after the indicator: 20 px plus a text of 60 px uses
  // 80 px of a control 200 px wide.
  const int used = contents.left() + w->fontMetrics().horizontalAdvance(Shown(option.text));
  QRect rect = w->geometry();
  rect.setWidth(std::min(rect.width(), used));
  return rect;
}

QString RectText(const QRect& r) {
  return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

void Walk(QStringList& faults, const QWidget* parent) {
  QList<const QWidget*> controls;
  for (const QObject* child : parent->children()) {
    const auto* w = qobject_cast<const QWidget*>(child);
    // A child that is a window of its own, such as a dialog, is not placed within this parent, so
    // it is not compared with the others.
    if (w == nullptr || !w->isVisible() || w->isWindow()) continue;
    CheckText(faults, w);
    if (IsControl(w)) controls << w;
    // A combo box's and a spin box's own parts are the style's affair.
    if (!qobject_cast<const QComboBox*>(w) && !qobject_cast<const QAbstractSpinBox*>(w))
      Walk(faults, w);
  }
  // Only siblings are compared, since UsedRect gives positions in the parent's coordinates.
  // Rectangles that merely touch do not intersect: one from x = 0 with width 80 and one from x =
  // 80 are no fault.
  for (qsizetype i = 0; i < controls.size(); ++i) {
    for (qsizetype j = i + 1; j < controls.size(); ++j) {
      if (UsedRect(controls[i]).intersects(UsedRect(controls[j]))) {
        faults << QStringLiteral("overlap: %1 (%2) and %3 (%4)")
                      .arg(NameOf(controls[i]), RectText(UsedRect(controls[i])),
                           NameOf(controls[j]), RectText(UsedRect(controls[j])));
      }
    }
  }
}

}  // namespace

QStringList LayoutFaults(const QWidget* root) {
  QStringList faults;
  Walk(faults, root);
  return faults;
}

}  // namespace quobin
