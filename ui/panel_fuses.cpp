/*
 * Three buttons switch the serial port's RTS and DTR lines by hand; each click handler does
 * nothing while a programming handler is active and otherwise writes both lines, so the result
 * does not depend on which button was pressed before.
 */
#include "ui/panel_fuses.h"

#include <QPushButton>

#include "serial/port.h"
#include "ui/flash_run.h"

namespace quobin {

FusesPanel::FusesPanel(QWidget* parent)
    : PanelFrame(QStringLiteral("PanelFuses"), QString(), parent) {
  Place(this, 56, 56, 337, 225);
  Button1 =
      MakeButton(this, "Button1", 64, 48, 209, 33, QStringLiteral("Ausschalten, RTS=0, DTR=0"));
  Button2 = MakeButton(this, "Button2", 64, 96, 209, 33, QStringLiteral("Einschaltern, RTS=1"));
  Button6 =
      MakeButton(this, "Button6", 64, 144, 209, 33, QStringLiteral("Einschalten, RTS=1, DTR=1"));
  connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
  connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
  connect(Button6, &QPushButton::clicked, this, [this] { Button6Click(); });
}

void FusesPanel::Button1Click() {
  if (ProgrammingHandlerActive()) return;
  PortSetRts(0);
  PortSetDtr(0);
}

void FusesPanel::Button2Click() {
  if (ProgrammingHandlerActive()) return;
  PortSetRts(1);
  // The caption names only RTS, but DTR is cleared as well; after Button6 it would otherwise stay
  // on.
  PortSetDtr(0);
}

void FusesPanel::Button6Click() {
  if (ProgrammingHandlerActive()) return;
  PortSetRts(1);
  PortSetDtr(1);
}

}  // namespace quobin
