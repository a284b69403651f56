// The start panel: the circuit diagram of the interface between the serial port and the chip.
#pragma once

class QLabel;

#include "ui/panel_frame.h"

namespace quobin {

class StartPanel : public PanelFrame {
  Q_OBJECT
 public:
  explicit StartPanel(QWidget* parent);

  // Shows the circuit diagram, a 24-bit bitmap of 417 x 291 pixels.
  QLabel* Image1;
};

}  // namespace quobin
