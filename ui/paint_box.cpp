#include "ui/paint_box.h"

#include <QPainter>
#include <QResizeEvent>
#include <algorithm>
#include <cstdlib>

namespace quobin {

PaintBox::PaintBox(const QString& objectName, QWidget* parent) : QWidget(parent) {
  setObjectName(objectName);
  Reset();
}

void PaintBox::Reset() {
  image_ = QImage(std::max(1, width()), std::max(1, height()), QImage::Format_ARGB32);
  image_.fill(Qt::transparent);
  update();
}

void PaintBox::resizeEvent(QResizeEvent* event) {
  FitImageTo(event->size());
}

void PaintBox::FitImageTo(const QSize& size) {
  const QSize wanted(std::max(1, size.width()), std::max(1, size.height()));
  if (image_.size() == wanted) return;
  QImage grown(wanted, QImage::Format_ARGB32);
  grown.fill(Qt::transparent);
  QPainter painter(&grown);
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.drawImage(0, 0, image_);
  painter.end();
  image_ = grown;
}

void PaintBox::Plot(int x, int y, QRgb color) {
  if (x < 0 || y < 0 || x >= image_.width() || y >= image_.height()) return;  // clipped
  image_.setPixel(x, y, color);
}

void PaintBox::Rectangle(int x1, int y1, int x2, int y2) {
  // A hidden widget gets its resize event only when shown: draw at the size it has now.
  FitImageTo(size());
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  if (x2 - x1 < 1 || y2 - y1 < 1) return;
  const QRgb pen = penColor_.rgba();
  const QRgb brush = brushColor_.rgba();
  // Only the part inside the box is visited, so a huge rectangle costs no more than the box.
  const int left = std::max(x1, 0), right = std::min(x2 - 1, image_.width() - 1);
  const int top = std::max(y1, 0), bottom = std::min(y2 - 1, image_.height() - 1);
  for (int y = top; y <= bottom; ++y) {
    for (int x = left; x <= right; ++x) {
      bool edge = x == x1 || x == x2 - 1 || y == y1 || y == y2 - 1;
      image_.setPixel(x, y, edge ? pen : brush);
    }
  }
  ShowNow(QRect(QPoint(x1, y1), QPoint(x2 - 1, y2 - 1)));
}

void PaintBox::MoveTo(int x, int y) {
  penPos_ = QPoint(x, y);
}

void PaintBox::LineTo(int x, int y) {
  // Bresenham from the pen position; the end point is left out, so consecutive LineTo calls
  // touch each joint once.
  FitImageTo(size());
  const QRect segment = QRect(penPos_, QPoint(x, y)).normalized();
  int x0 = penPos_.x(), y0 = penPos_.y();
  const int dx = std::abs(x - x0), sx = x0 < x ? 1 : -1;
  const int dy = -std::abs(y - y0), sy = y0 < y ? 1 : -1;
  int err = dx + dy;
  const QRgb pen = penColor_.rgba();
  while (x0 != x || y0 != y) {
    Plot(x0, y0, pen);
    int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x0 += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y0 += sy;
    }
  }
  penPos_ = QPoint(x, y);
  ShowNow(segment);
}

void PaintBox::ShowNow(const QRect& area) {
  const QRect shown = area.intersected(rect());
  if (shown.isEmpty() || !isVisible()) return;
  repaint(shown);  // painted and put on the screen before it returns
}

void PaintBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.drawImage(0, 0, image_);
}

}  // namespace quobin
