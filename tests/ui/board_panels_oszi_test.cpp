// The oscilloscope panel on the recording device: what a capture draws, pixel for pixel, as
// the paint box renders it, and that the last capture survives repaints.
#include <QAction>
#include <QImage>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "serial/serial_device.h"
#include "tests/ui/form_fixture.h"
#include "ui/paint_box.h"
#include "ui/panel_oszi.h"

namespace quobin::testing {
namespace {

constexpr int kBoxWidth = 363, kBoxHeight = 257;
constexpr int kBoxLeft = 16, kBoxTop = 24;  // within the panel

bool Black(const QImage& image, int x, int y) {
  return (image.pixel(x, y) & 0xFFFFFF) == 0x000000;
}
bool White(const QImage& image, int x, int y) {
  return (image.pixel(x, y) & 0xFFFFFF) == 0xFFFFFF;
}

// Black pixels inside the frame (columns 1 to 361, rows 1 to 255).
int InteriorBlack(const QImage& image, int fromX = 1) {
  int n = 0;
  for (int y = 1; y < kBoxHeight - 1; ++y) {
    for (int x = fromX; x < kBoxWidth - 1; ++x) n += Black(image, x, y) ? 1 : 0;
  }
  return n;
}

// A run of traced pixels on one row, x0 to x1 inclusive.
struct TracedRun {
  int y, x0, x1;
};

class OsziTest : public FormFixture {
 protected:
  void SetUp() override {
    FormFixture::SetUp();
    TForm1& f = MakeForm();
    f.Timer2->stop();
    f.show();
    board->ClearLog();
  }

  OsziPanel& Oszi() { return *form->PanelOszi; }

  // The board answers the capture command with `reply`.
  void Answer(int command, const std::vector<std::uint8_t>& reply) {
    board->onSend = [this, command, reply](std::uint8_t byte) {
      if (byte == command) board->Receive(reply);
    };
  }
  void Capture(QPushButton* button) {
    Oszi().show();
    QTest::mouseClick(button, Qt::LeftButton);
  }
  // The paint box as it paints itself.
  QImage Rendered() { return Oszi().PaintBox1->grab().toImage(); }
};

struct CaptureCase {
  const char* name;
  bool twoChannels;
  std::vector<std::uint8_t> reply;
  std::vector<TracedRun> runs;  // traced pixels inside the frame
  int emptyFromX;  // no trace inside the frame from this column on (0: the runs are all)
};

std::vector<std::uint8_t> Repeat(std::vector<std::uint8_t> pattern, int count) {
  std::vector<std::uint8_t> out;
  while (static_cast<int>(out.size()) < count)
    out.insert(out.end(), pattern.begin(), pattern.end());
  out.resize(count);
  return out;
}

const CaptureCase kCaptureCases[] = {
    {"OneChannelAllZero", false, Repeat({0}, 61), {{255, 1, 359}}, 0},
    {"OneChannelAll255OnTheTopRow", false, Repeat({255}, 61), {}, 0},
    {"OneChannelNoBoardOnTheLastRow", false, {}, {}, 0},
    {"OneChannelStopsAfterFive", false, Repeat({0}, 5), {{255, 1, 23}}, 31},
    {"TwoChannelsAlternating255And0", true, Repeat({255, 0}, 62), {{255, 1, 361}}, 0},
    {"TwoChannelsApart", true, Repeat({200, 50}, 62), {{55, 1, 359}, {205, 1, 361}}, 0},
    {"TwoChannelsNoBoardOnTheTopRow", true, {}, {}, 0},
    // From r[10] on the bytes read as 255: channel A's sixth point (x = 60) and channel B's
    // sixth (x = 66) go to the top row.
    {"TwoChannelsOnlyTenBytes", true, Repeat({100}, 10), {{155, 1, 47}}, 67},
};

TEST_F(OsziTest, CaptureDrawsTheSamplesAtTheirCoordinates) {
  for (const CaptureCase& c : kCaptureCases) {
    SCOPED_TRACE(c.name);
    board->ClearLog();
    Answer(c.twoChannels ? 101 : 100, c.reply);
    Capture(c.twoChannels ? Oszi().Button5 : Oszi().Button4);

    EXPECT_EQ(board->Trace({LineOp::Purge, LineOp::Send}),
              c.twoChannels ? "purge:0 send:101" : "purge:0 send:100");
    double sentMs = 0, firstReadMs = 0;
    for (const LineEvent& e : board->events) {
      if (e.op == LineOp::Send) sentMs = e.timeMs;
      if (e.op == LineOp::Read && firstReadMs == 0) firstReadMs = e.timeMs;
    }
    EXPECT_GE(firstReadMs - sentMs, c.twoChannels ? 20 : 200);

    const QImage image = Rendered();
    ASSERT_EQ(image.size(), QSize(kBoxWidth, kBoxHeight));
    // The clear's frame on the outermost rows and columns.
    for (int x = 0; x < kBoxWidth; ++x) {
      ASSERT_TRUE(Black(image, x, 0) && Black(image, x, kBoxHeight - 1)) << x;
    }
    for (int y = 0; y < kBoxHeight; ++y) {
      ASSERT_TRUE(Black(image, 0, y) && Black(image, kBoxWidth - 1, y)) << y;
    }
    int traced = 0;
    for (const TracedRun& run : c.runs) {
      for (int x = run.x0; x <= run.x1; ++x)
        EXPECT_TRUE(Black(image, x, run.y)) << x << "," << run.y;
      traced += run.x1 - run.x0 + 1;
    }
    if (c.emptyFromX == 0) {
      EXPECT_EQ(InteriorBlack(image), traced);  // nothing but the runs, white elsewhere
    } else {
      EXPECT_EQ(InteriorBlack(image, c.emptyFromX), 0);
    }
  }
}

// Samples swinging between 10 and 245 give steep segments with one pixel per row, so the only
// traced pixels on rows 10 and 245 are the points themselves: their columns are pinned. Each
// segment leaves out its end point, so the last point of each trace (x = 360, 366) is not drawn.
TEST_F(OsziTest, TracePointsLieAtTheirColumns) {
  constexpr std::uint8_t kLow = 10, kHigh = 245;
  for (bool two : {false, true}) {
    SCOPED_TRACE(two ? "two channels" : "one channel");
    std::vector<std::uint8_t> reply;
    std::vector<std::pair<int, int>> points;  // (x, row) of every drawn point
    if (!two) {
      for (int i = 0; i < 61; ++i) reply.push_back(i % 2 ? kHigh : kLow);
      for (int i = 0; i < 60; ++i) points.push_back({i == 0 ? 1 : 6 * i, 255 - reply[i]});
    } else {
      for (int i = 0; i < 31; ++i) {
        reply.push_back(i % 2 ? kHigh : kLow);  // channel A
        reply.push_back(i % 2 ? kLow : kHigh);  // channel B
      }
      for (int i = 0; i < 30; ++i) {
        points.push_back({i == 0 ? 1 : 12 * i, 255 - reply[2 * i]});
        points.push_back({i == 0 ? 1 : 12 * i + 6, 255 - reply[2 * i + 1]});
      }
    }
    Answer(two ? 101 : 100, reply);
    Capture(two ? Oszi().Button5 : Oszi().Button4);
    const QImage image = Rendered();
    for (int row : {255 - kLow, 255 - kHigh}) {
      std::vector<int> expected, traced;
      for (const auto& [x, y] : points) {
        if (y == row) expected.push_back(x);
      }
      std::sort(expected.begin(), expected.end());
      for (int x = 1; x < kBoxWidth - 1; ++x) {
        if (Black(image, x, row)) traced.push_back(x);
      }
      EXPECT_EQ(traced, expected) << "row " << row;
    }
  }
}

TEST_F(OsziTest, LastCaptureSurvivesRepaintsAndTheNextOneReplacesIt) {
  form->TabControl1Change(7);
  Answer(100, Repeat({0}, 61));
  Capture(Oszi().Button4);
  QCoreApplication::processEvents();
  // A repaint of the whole panel, then the window hidden and shown again as a minimise does.
  Oszi().repaint();
  form->hide();
  QCoreApplication::processEvents();
  form->show();
  QCoreApplication::processEvents();
  QImage panel = Oszi().grab().toImage();
  for (int x = 1; x <= 359; ++x) EXPECT_TRUE(Black(panel, kBoxLeft + x, kBoxTop + 255)) << x;
  // The panel's centred caption lies under the box and stays covered by its white.
  EXPECT_TRUE(White(panel, Oszi().width() / 2, Oszi().height() / 2));

  Answer(100, Repeat({255}, 61));
  Capture(Oszi().Button4);
  panel = Oszi().grab().toImage();
  for (int x = 1; x <= 359; ++x) EXPECT_TRUE(White(panel, kBoxLeft + x, kBoxTop + 255)) << x;
}

TEST_F(OsziTest, OsziSelectionClearsTheBoxWithoutItsBottomEdge) {
  Answer(101, Repeat({200, 50}, 62));
  Capture(Oszi().Button5);
  form->TabControl1Change(7);
  const QImage image = Rendered();
  EXPECT_EQ(InteriorBlack(image), 0);
  for (int x = 1; x < kBoxWidth - 1; ++x) {
    EXPECT_TRUE(Black(image, x, 0)) << x;
    EXPECT_TRUE(White(image, x, kBoxHeight - 1)) << x;
  }
  for (int y = 0; y < kBoxHeight; ++y) {
    EXPECT_TRUE(Black(image, 0, y) && Black(image, kBoxWidth - 1, y)) << y;
  }
}

// A board that answers a capture command with samples and, before it hands out each sample,
// lets the test look at the screen: the capture is still running then.
class WatchedSamples final : public SerialDevice {
 public:
  WatchedSamples(std::vector<std::uint8_t> samples, std::function<void(int)> beforeRead)
      : samples_(std::move(samples)), beforeRead_(std::move(beforeRead)) {}
  LineSettings CurrentSettings() const override { return settings_; }
  bool ApplySettings(const LineSettings& s) override {
    settings_ = s;
    return true;
  }
  void SetTimeouts(std::uint32_t) override {}
  void SendByte(std::uint8_t) override { next_ = 0; }  // any command starts the samples
  int ReadByte() override {
    if (next_ < 0 || next_ >= static_cast<int>(samples_.size())) return -1;
    beforeRead_(next_);
    return samples_[static_cast<std::size_t>(next_++)];
  }
  void Purge() override {}
  std::uint32_t InputCount() override { return 0; }
  void SetDtr(bool) override {}
  void SetRts(bool) override {}
  void SetBreak(bool) override {}
  bool ReadCts() override { return false; }

 private:
  std::vector<std::uint8_t> samples_;
  std::function<void(int)> beforeRead_;
  LineSettings settings_;
  int next_ = -1;
};

// What the screen shows of the paint box now: the window's surface as last put on the screen,
// not a fresh rendering of the widget.
QImage OnScreen(QWidget* box) {
  const QPoint at = box->mapTo(box->window(), QPoint(0, 0));
  return box->screen()
      ->grabWindow(box->window()->winId(), at.x(), at.y(), box->width(), box->height())
      .toImage();
}

// Each segment is on the screen as soon as the sample that ends it has been read, while the
// capture runs, not only when the handler has returned and the window repaints.
TEST_F(OsziTest, EachSegmentShowsOnTheScreenAsItsSampleIsRead) {
  for (bool two : {false, true}) {
    SCOPED_TRACE(two ? "two channels" : "one channel");
    // One channel at 100 (row 155); two channels at 200 (A, row 55) and 50 (B, row 205).
    const std::vector<std::uint8_t> samples = two ? Repeat({200, 50}, 62) : Repeat({100}, 61);
    int checked = 0;
    SetDeviceResolver([&](const std::string&) -> std::unique_ptr<SerialDevice> {
      return std::make_unique<WatchedSamples>(samples, [&](int k) {
        // Reading sample k: the segments of the samples before it are shown, its own is not.
        const int channel = two ? k % 2 : 0, point = two ? k / 2 : k;
        const int step = two ? 12 : 6, offset = two ? channel * 6 : 0;
        const int row = two ? (channel == 0 ? 55 : 205) : 155;
        if (point < 2) return;
        const QImage screen = OnScreen(Oszi().PaintBox1);
        const int drawnUpTo = step * (point - 1) + offset - 1;  // the last segment's last pixel
        EXPECT_TRUE(Black(screen, drawnUpTo, row)) << "sample " << k;
        if (drawnUpTo + step < kBoxWidth - 1) {
          EXPECT_TRUE(White(screen, drawnUpTo + step, row)) << "sample " << k;
        }
        ++checked;
      });
    });
    form->com3Item->trigger();  // the port reopened on the watched board
    Oszi().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));  // the window is on the screen
    Capture(two ? Oszi().Button5 : Oszi().Button4);
    EXPECT_EQ(checked, two ? 58 : 59);
  }
}

}  // namespace
}  // namespace quobin::testing
