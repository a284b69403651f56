// The power panel: the board's supply and reset lines switched by hand.
#pragma once

class QPushButton;

#include "ui/panel_frame.h"

namespace quobin {

class FusesPanel : public PanelFrame {
  Q_OBJECT
 public:
  explicit FusesPanel(QWidget* parent);

  QPushButton* Button1;
  QPushButton* Button2;
  QPushButton* Button6;

  // Each drives RTS (the board's supply) first, then DTR.
  void Button1Click();  // "Ausschalten, RTS=0, DTR=0": RTS off, DTR off
  void Button2Click();  // "Einschaltern, RTS=1": RTS on, DTR off
  void Button6Click();  // "Einschalten, RTS=1, DTR=1": RTS on, DTR on
};

}  // namespace quobin
