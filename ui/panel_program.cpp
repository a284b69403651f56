#include "ui/panel_program.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>

#include "ui/tform1.h"

namespace quobin {

ProgramPanel::ProgramPanel(TForm1& form, QWidget* parent)
    : PanelFrame(QStringLiteral("PanelProgram"), QStringLiteral(" "), parent), form_(form) {
  Place(this, 8, 24, 473, 297);
  GroupBox1 = MakeGroupBox(this, "GroupBox1", 24, 24, 425, 137,
                           QStringLiteral("Reset-Zustand erforderlich (RES - GND)"));
  ProgramHex =
      MakeButton(GroupBox1, "ProgramHex", 24, 40, 201, 33, QStringLiteral("Bootloader und Fuses "));
  Edit4 = MakeEdit(GroupBox1, "Edit4", 312, 52, 73, 21, QStringLiteral(" "));
  ProgressBar1 = MakeProgressBar(GroupBox1, "ProgressBar1", 24, 96, 361, 17);
  GroupBox2 = MakeGroupBox(this, "GroupBox2", 24, 184, 425, 105,
                           QStringLiteral("Run-Zustand erforderlich (RES offen)"));
  ButtonKal = MakeButton(GroupBox2, "ButtonKal", 24, 40, 201, 33,
                         QStringLiteral("RC-Oszillator kalibrieren"));
  Edit5 = MakeEdit(GroupBox2, "Edit5", 312, 44, 73, 21, QStringLiteral(" "));
}

}  // namespace quobin
