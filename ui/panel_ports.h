// The line-test panel: the chip's programming pins driven and read by hand.
#pragma once

class QCheckBox;

#include "ui/panel_frame.h"

namespace quobin {

class ShapeWidget;

class PortsPanel : public PanelFrame {
  Q_OBJECT
 public:
  explicit PortsPanel(QWidget* parent);

  ShapeWidget* Shape1;  // the chip
  ShapeWidget* Shape2;  // pin line towards CheckBoxTXD
  ShapeWidget* Shape3;  // pin line towards CheckBoxDTR
  ShapeWidget* Shape4;  // pin line towards CheckBoxCTS
  // Handlers go on QCheckBox::toggled (once per real change of the tick).
  QCheckBox* CheckBoxTXD;
  QCheckBox* CheckBoxDTR;
  QCheckBox* CheckBoxCTS;  // shows the CTS input

  // The line follows its box on each change of the tick (the boxes are not updated when
  // another handler drives the line).
  void CheckBoxTXDClick();  // ticked: TXD in the break state; unticked: released
  void CheckBoxDTRClick();  // ticked: DTR on; unticked: off

  // Both drive boxes unticked, DTR's first; each untick runs its box's handler, which
  // switches its line off.
  void ReleaseLines();
  // CheckBoxCTS shows the CTS input at `level` (its tick changes no line).
  void ShowCts(bool level);
};

}  // namespace quobin
