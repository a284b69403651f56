/*
 * Draws the circuit from the program's SVG resource, scaled to the fixed image size on a white
 * ground; if the resource cannot be loaded, the image stays plain white.
 */
#include "ui/circuit.h"

#include <QPainter>
#include <QSvgRenderer>

namespace quobin {

QImage CircuitBitmap() {
  QImage image(kCircuitWidth, kCircuitHeight, QImage::Format_RGB888);
  image.fill(Qt::white);
  QSvgRenderer renderer(QStringLiteral(":/ui/circuit.svg"));
  if (renderer.isValid()) {
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    renderer.render(&painter, QRectF(0, 0, kCircuitWidth, kCircuitHeight));
  }
  return image;
}

}  // namespace quobin
