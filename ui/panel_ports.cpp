/*
 * Ticks on two check boxes drive the TXD and DTR lines through their toggled handlers, while a
 * third box, with no handler connected, only displays the level passed to ShowCts.
 */
#include "ui/panel_ports.h"

#include <QCheckBox>

#include "serial/port.h"
#include "ui/flash_run.h"
#include "ui/shape_widget.h"

namespace quobin {

PortsPanel::PortsPanel(QWidget* parent)
    : PanelFrame(QStringLiteral("PanelPorts"), QString(), parent) {
  Place(this, 56, 40, 353, 233);
  Shape1 = new ShapeWidget(QStringLiteral("Shape1"), this);
  Place(Shape1, 152, 40, 49, 81);
  Shape2 = new ShapeWidget(QStringLiteral("Shape2"), this);
  // One pixel high, so it forms a line, level with the middle of its check box: top 48 plus half
  // of 17, cut to 8, gives 56.
  Place(Shape2, 120, 56, 25, 1);
  Shape3 = new ShapeWidget(QStringLiteral("Shape3"), this);
  Place(Shape3, 120, 104, 25, 1);
  Shape4 = new ShapeWidget(QStringLiteral("Shape4"), this);
  Place(Shape4, 208, 80, 25, 1);
  CheckBoxTXD = MakeCheckBox(this, "CheckBoxTXD", 40, 48, 81, 17, QStringLiteral("PB2 (TXD)"));
  CheckBoxDTR = MakeCheckBox(this, "CheckBoxDTR", 40, 96, 73, 17, QStringLiteral("PB0 (DTR)"));
  CheckBoxCTS = MakeCheckBox(this, "CheckBoxCTS", 240, 72, 89, 17, QStringLiteral("PB1 (CTS)"));
  connect(CheckBoxTXD, &QCheckBox::toggled, this, [this] { CheckBoxTXDClick(); });
  connect(CheckBoxDTR, &QCheckBox::toggled, this, [this] { CheckBoxDTRClick(); });
}

void PortsPanel::CheckBoxTXDClick() {
  if (RefusedDuringProgramming(*CheckBoxTXD)) return;
  PortSetTxd(CheckBoxTXD->isChecked() ? 1 : 0);
}

void PortsPanel::CheckBoxDTRClick() {
  if (RefusedDuringProgramming(*CheckBoxDTR)) return;
  PortSetDtr(CheckBoxDTR->isChecked() ? 1 : 0);
}

void PortsPanel::ReleaseLines() {
  // A box that is already clear emits no toggled, so its handler does not run and its line keeps
  // its present state.
  CheckBoxDTR->setChecked(false);
  CheckBoxTXD->setChecked(false);
}

void PortsPanel::ShowCts(bool level) {
  CheckBoxCTS->setChecked(level);
}

}  // namespace quobin
