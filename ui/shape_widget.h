// A rectangle shape: a one-pixel black outline around a white fill. A shape one pixel high
// or wide is a black line (the pin lines of the line-test panel).
#pragma once

#include <QWidget>

namespace quobin {

class ShapeWidget : public QWidget {
  Q_OBJECT
 public:
  ShapeWidget(const QString& objectName, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace quobin
