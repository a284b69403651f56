/*
 * Paints the whole area black, then the inside white.
 */
#include "ui/shape_widget.h"

#include <QPainter>

namespace quobin {

ShapeWidget::ShapeWidget(const QString& objectName, QWidget* parent) : QWidget(parent) {
  setObjectName(objectName);
}

void ShapeWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::black);
  // A side of 1 or 2 pixels leaves no valid inside.
  QRect inner = rect().adjusted(1, 1, -1, -1);
  if (inner.isValid()) painter.fillRect(inner, Qt::white);
}

}  // namespace quobin
