#include "ui/panel_interface.h"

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

InterfacePanel::InterfacePanel(TForm1& form, QWidget* parent)
    : PanelFrame(QStringLiteral("PanelInterface"), QString(), parent), form_(form) {
  Place(this, 16, 40, 457, 281);
  Label7 = MakeLabel(this, "Label7", 40, 40, QStringLiteral("PWM am Ausgang B0"));
  ScrollBar1 = new QScrollBar(Qt::Horizontal, this);
  ScrollBar1->setObjectName(QStringLiteral("ScrollBar1"));
  ScrollBar1->setRange(0, 255);
  ScrollBar1->setPageStep(0);
  ScrollBar1->setValue(0);
  Place(ScrollBar1, 40, 64, 225, 17);
  Label13 = MakeLabel(this, "Label13", 280, 64, QStringLiteral("0"));
  Button3 = MakeButton(this, "Button3", 320, 56, 97, 25, QStringLiteral("PWM initialisieren "));
  CheckBox1 = MakeCheckBox(this, "CheckBox1", 40, 136, 57, 17, QStringLiteral("ddrb.0"));
  CheckBox2 = MakeCheckBox(this, "CheckBox2", 40, 184, 73, 17, QStringLiteral("ddrb.3"));
  CheckBox3 = MakeCheckBox(this, "CheckBox3", 40, 240, 81, 17, QStringLiteral("ddrb.4"));
  CheckBox4 = MakeCheckBox(this, "CheckBox4", 128, 136, 97, 17, QStringLiteral("portb.0"));
  CheckBox5 = MakeCheckBox(this, "CheckBox5", 128, 184, 57, 17, QStringLiteral("portb.3"));
  CheckBox6 = MakeCheckBox(this, "CheckBox6", 128, 240, 57, 17, QStringLiteral("portb.4"));
  CheckBox7 = MakeCheckBox(this, "CheckBox7", 224, 136, 57, 17, QStringLiteral("pinb.0"));
  CheckBox8 = MakeCheckBox(this, "CheckBox8", 224, 184, 57, 17, QStringLiteral("pinb.3"));
  CheckBox9 = MakeCheckBox(this, "CheckBox9", 224, 240, 65, 17, QStringLiteral("pinb.4"));
  Edit3 = MakeEdit(this, "Edit3", 312, 184, 73, 24, QStringLiteral(" "), 13);
  Label12 = MakeLabel(this, "Label12", 400, 184, QStringLiteral("ADC3"));
  Edit2 = MakeEdit(this, "Edit2", 312, 240, 73, 24, QStringLiteral(" "), 13);
  Label15 = MakeLabel(this, "Label15", 400, 240, QStringLiteral("ADC2"));
}

}  // namespace quobin
