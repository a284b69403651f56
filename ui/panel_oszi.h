// The oscilloscope panel: one- and two-channel captures drawn as traces.
#pragma once

class QPushButton;

#include "ui/panel_frame.h"

namespace quobin {

class PaintBox;

class OsziPanel : public PanelFrame {
  Q_OBJECT
 public:
  explicit OsziPanel(QWidget* parent);

  PaintBox* PaintBox1;
  QPushButton* Button4;
  QPushButton* Button5;

  // "1 Kanal": clears the box, sends 100 and draws the 61 samples as one trace.
  void Button4Click();
  // "2 Kanäle": clears the box, sends 101 and draws the 62 reply bytes as two traces,
  // channel A from the even and channel B from the odd positions.
  void Button5Click();

  // The oscilloscope tab's selection: pen black, fill white, and the rectangle from the top
  // left corner with the box's width for both corners. On the 363 x 257 box it reaches below
  // the box, so the frame's bottom edge is not drawn.
  void ClearOnSelection();

 private:
  // White inside, a one-pixel black frame round the whole box, the pen black; the port's
  // buffers purged, so that only the capture's own bytes are read.
  void ClearForCapture();
};

}  // namespace quobin
