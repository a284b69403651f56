// What a picture of a window cannot show by itself: a text cut off by its control, and two
// controls on top of each other. Read from the widgets as they are laid out and drawn by the
// style in force (the platform's fonts and metrics), so that a screenshot made on another
// platform can be judged without a reference picture.
#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace quobin {

// One line per fault among the visible widgets below `root`: "clipped: <name> "<text>" needs
// N px, has M" for a label, button, check box, radio button, group box title, combo box or tab
// whose text is wider (or taller) than the room its style gives it; "overlap: <a> and <b>" for
// two visible sibling controls (texts, buttons, fields) whose rectangles intersect. Empty when
// nothing is wrong.
QStringList LayoutFaults(const QWidget* root);

}  // namespace quobin
