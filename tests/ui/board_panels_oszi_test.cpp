// The oscilloscope panel on the recording device: what a capture draws, pixel for pixel, as
// the paint box renders it, and that the last capture survives repaints.
#include <QImage>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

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

}  // namespace
}  // namespace quobin::testing
