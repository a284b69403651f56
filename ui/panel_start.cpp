/*
 * Builds a fixed-size panel whose one label shows the circuit image.
 */
#include "ui/panel_start.h"

#include <QLabel>
#include <QPixmap>

#include "gui/circuit.h"

namespace quobin {

StartPanel::StartPanel(QWidget* parent)
    : PanelFrame(QStringLiteral("PanelStart"), QStringLiteral("PanelStart"), parent) {
  Place(this, 0, 24, 465, 345);
  Image1 = new QLabel(this);
  Image1->setObjectName(QStringLiteral("Image1"));
  Image1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // The image is made once, here, for the pixel ratio the panel has during construction.
  Image1->setPixmap(QPixmap::fromImage(CircuitBitmap(devicePixelRatioF())));
  Place(Image1, 40, 16, 417, 297);
}

}  // namespace quobin
