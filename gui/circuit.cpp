#include "gui/circuit.h"

#include <QPainter>
#include <QSvgRenderer>

namespace quobin {

QImage CircuitBitmap(qreal scale) {
  if (scale < 1.0) scale = 1.0;
  QImage image(qRound(kCircuitWidth * scale), qRound(kCircuitHeight * scale),
               QImage::Format_RGB888);
  image.fill(Qt::white);
  QSvgRenderer renderer(QStringLiteral(":/gui/circuit.svg"));
  if (renderer.isValid()) {
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    renderer.render(&painter, QRectF(0, 0, image.width(), image.height()));
  }
  image.setDevicePixelRatio(scale);
  return image;
}

}  // namespace quobin
