#include "ui/panel_oszi.h"

#include <QPushButton>
#include <array>
#include <cstdint>

#include "chip/board_firmware.h"
#include "serial/clock.h"
#include "serial/port.h"
#include "ui/flash_run.h"
#include "ui/paint_box.h"

namespace quobin {

namespace {

// The firmware samples and then sends: 61 samples fill up well within 200 ms, 31 pairs
// within 20 ms; the reads then wait for each byte on the line.
constexpr double kOneChannelWaitMs = 200;
constexpr double kTwoChannelWaitMs = 20;

// A sample s (0 to 255) lies on row 255 - s: 255 at the top, 0 on row 255.
constexpr int kTopSample = 255;
constexpr int kFirstX = 1;            // every trace starts one pixel in from the frame
constexpr int kOneChannelStepX = 6;   // 60 steps reach x = 360
constexpr int kTwoChannelStepX = 12;  // 30 steps per channel
constexpr int kChannelBOffsetX = 6;   // channel B's points after the first lie 6 px right
constexpr std::uint8_t kMissingTwoChannelByte = 255;  // a missing byte is stored as 255

int RowOf(int sample) {
  return kTopSample - sample;
}

}  // namespace

OsziPanel::OsziPanel(QWidget* parent)
    : PanelFrame(QStringLiteral("PanelOszi"), QStringLiteral("PanelOszi"), parent) {
  Place(this, 8, 24, 473, 313);
  PaintBox1 = new PaintBox(QStringLiteral("PaintBox1"), this);
  Place(PaintBox1, 16, 24, 363, 257);
  Button4 = MakeButton(this, "Button4", 392, 24, 73, 33, QStringLiteral("1 Kanal"));
  Button5 = MakeButton(this, "Button5", 392, 64, 73, 33, QStringLiteral("2 Kanäle"));
  connect(Button4, &QPushButton::clicked, this, [this] { Button4Click(); });
  connect(Button5, &QPushButton::clicked, this, [this] { Button5Click(); });
}

void OsziPanel::ClearForCapture() {
  PaintBox1->SetPenColor(Qt::black);
  PaintBox1->SetBrushColor(Qt::white);
  PaintBox1->Rectangle(0, 0, PaintBox1->width(), PaintBox1->height());
  PaintBox1->SetPenColor(Qt::black);
  PortPurge();
}

void OsziPanel::ClearOnSelection() {
  PaintBox1->SetPenColor(Qt::black);
  PaintBox1->SetBrushColor(Qt::white);
  PaintBox1->Rectangle(0, 0, PaintBox1->width(), PaintBox1->width());
}

void OsziPanel::Button4Click() {
  if (ProgrammingHandlerActive()) return;
  ClearForCapture();
  PortSendByte(kCmdCaptureOne);
  WaitMs(kOneChannelWaitMs);
  // Each sample is drawn as it arrives; a missing one (-1) lands on row 256, the last row.
  PaintBox1->MoveTo(kFirstX, RowOf(PortReadByte()));
  for (int i = 1; i < kOneChannelSamples; ++i) {
    PaintBox1->LineTo(kOneChannelStepX * i, RowOf(PortReadByte()));
  }
}

void OsziPanel::Button5Click() {
  if (ProgrammingHandlerActive()) return;
  ClearForCapture();
  PortSendByte(kCmdCaptureTwo);
  WaitMs(kTwoChannelWaitMs);
  // The bytes alternate between the channels, A first (even positions, r[2i] is A's point i)
  // and B (odd positions). Each segment is drawn as the byte that ends it is read, so the
  // traces grow on the screen while the capture runs; both use the one black pen, so the
  // order in which their segments are drawn changes no pixel. Channel B's points after the
  // first lie 6 px right of A's; its last one (x = 366) lies past the right edge, where the
  // box clips the segment.
  std::array<std::uint8_t, kTwoChannelBytes> r{};
  std::array<QPoint, 2> pen{};  // where each channel's trace has got to
  for (int k = 0; k < kTwoChannelBytes; ++k) {
    const int reply = PortReadByte();
    r[k] = reply < 0 ? kMissingTwoChannelByte : static_cast<std::uint8_t>(reply);
    const int channel = k % 2, i = k / 2;
    const int x = i == 0 ? kFirstX : kTwoChannelStepX * i + channel * kChannelBOffsetX;
    const QPoint point(x, RowOf(r[k]));
    if (i > 0) {
      PaintBox1->MoveTo(pen[channel].x(), pen[channel].y());
      PaintBox1->LineTo(point.x(), point.y());
    }
    pen[channel] = point;
  }
  PaintBox1->MoveTo(pen[1].x(), pen[1].y());  // the pen ends where channel B's trace ends
}

}  // namespace quobin
