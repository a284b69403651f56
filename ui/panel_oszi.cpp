#include "ui/panel_oszi.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>

#include "ui/paint_box.h"
#include "ui/tform1.h"

namespace quobin {

OsziPanel::OsziPanel(TForm1& form, QWidget* parent)
    : PanelFrame(QStringLiteral("PanelOszi"), QStringLiteral("PanelOszi"), parent), form_(form) {
  Place(this, 8, 24, 473, 313);
  PaintBox1 = new PaintBox(QStringLiteral("PaintBox1"), this);
  Place(PaintBox1, 16, 24, 363, 257);
  Button4 = MakeButton(this, "Button4", 392, 24, 73, 33, QStringLiteral("1 Kanal"));
  Button5 = MakeButton(this, "Button5", 392, 64, 73, 33, QStringLiteral("2 Kanäle"));
}

}  // namespace quobin
