// The circuit diagram of the start panel: the serial port's lines through three driver
// stages to the ATtiny13, with its buttons and LEDs. Kept as the vector drawing
// gui/circuit.svg and rendered here.
#pragma once

#include <QImage>

namespace quobin {

constexpr int kCircuitWidth = 417;
constexpr int kCircuitHeight = 291;

// The diagram as a 24-bit bitmap of kCircuitWidth x kCircuitHeight pixels. On a screen that
// scales the layout by `scale`, the bitmap has that many times the pixels (and says so as its
// device pixel ratio), so the lines stay sharp at the same size.
QImage CircuitBitmap(qreal scale = 1.0);

}  // namespace quobin
