// A paint box: a drawing surface with a pen and a fill colour, rectangles and lines. What is
// drawn goes into an image that the box shows, so it survives repaints. Before anything is
// drawn the box is transparent: it has no colour of its own. Each drawing call shows on the
// screen before it returns, as drawing on a window's canvas does: a handler that draws while
// it reads (a capture) shows every segment as it goes, without processing window messages.
#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QWidget>

namespace quobin {

class PaintBox : public QWidget {
  Q_OBJECT
 public:
  PaintBox(const QString& objectName, QWidget* parent);

  void SetPenColor(const QColor& color) { penColor_ = color; }
  void SetBrushColor(const QColor& color) { brushColor_ = color; }
  QColor PenColor() const { return penColor_; }
  QColor BrushColor() const { return brushColor_; }

  // Fills the rectangle from (x1, y1) to (x2, y2) with the fill colour and outlines it with
  // the pen, right and bottom edges exclusive: the outline runs along columns x1 and x2 - 1
  // and rows y1 and y2 - 1. Corners in any order.
  void Rectangle(int x1, int y1, int x2, int y2);
  // Moves the pen position.
  void MoveTo(int x, int y);
  // Draws a line from the pen position to (x, y), the end point excluded, and moves the pen
  // there.
  void LineTo(int x, int y);
  QPoint PenPos() const { return penPos_; }

  // What the box shows; transparent pixels were never drawn on.
  const QImage& Image() const { return image_; }
  // Back to the undrawn, transparent box.
  void Reset();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Plot(int x, int y, QRgb color);
  // Puts the drawn area on the screen now (a hidden box has nothing to show).
  void ShowNow(const QRect& area);
  // Gives the image the widget's size, keeping what was drawn.
  void FitImageTo(const QSize& size);

  QImage image_;
  QColor penColor_ = Qt::black;
  QColor brushColor_ = Qt::white;
  QPoint penPos_{0, 0};
};

}  // namespace quobin
