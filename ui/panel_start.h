// The start panel: the circuit diagram of the interface between the serial port and the chip.
#pragma once

class QLabel;

#include "ui/panel_frame.h"

namespace quobin {

class TForm1;

class StartPanel : public PanelFrame {
  Q_OBJECT
 public:
  StartPanel(TForm1& form, QWidget* parent);

  // Shows the circuit diagram, a 24-bit bitmap of 417 x 291 pixels.
  QLabel* Image1;

 private:
  [[maybe_unused]] TForm1& form_;  // for the steps that reach other panels or the timers
};

}  // namespace quobin
