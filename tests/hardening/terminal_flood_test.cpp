// The terminal under a board that never stops talking: 1 MB at 115200 baud, the reception
// ticks run on the virtual clock at their period (or faster, so every byte is shown).
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QTimer>
#include <cmath>
#include <memory>

#include "tests/hardening/fault_devices.h"
#include "tests/ui/form_fixture.h"
#include "ui/panel_terminal.h"
#include "ui/terminal_state.h"

namespace quobin::testing {
namespace {

constexpr long kFloodBaud = 115200;
constexpr std::uint64_t kFloodBytes = 1 << 20;
// The longest line each reception memo can hold: MemoBinIn ends a line once it is longer than
// 40 characters, so at most 40 + "255 "; MemoTextIn after its 26th character.
constexpr int kLongestBinLine = kBinInLineChars + 4;
constexpr int kLongestTextLine = kTextInLineChars + 1;

struct FloodCase {
  const char* name;
  double tickMs;  // how often the reception tick runs
  bool everyByteShown;
};

void PrintTo(const FloodCase& c, std::ostream* os) {
  *os << c.name;
}

class TerminalFloodTest : public FormFixture, public ::testing::WithParamInterface<FloodCase> {};

TEST_P(TerminalFloodTest, MemosStayCappedAndEveryTickBounded) {
  const FloodCase& c = GetParam();
  auto stream = std::make_shared<FloodStream>();
  SetDeviceResolver([stream](const std::string&) { return std::make_unique<FloodDevice>(stream); });
  TForm1& f = MakeForm();
  TerminalPanel& t = *f.PanelTerminal;
  t.BaudSel->setEditText(QString::number(kFloodBaud));
  t.BaudSelChange();
  f.Timer1->stop();  // the test ticks on the virtual clock
  ASSERT_EQ(PortDevice()->CurrentSettings().baud, kFloodBaud);

  stream->byteMs = kBitsPerCharacter * 1000.0 / kFloodBaud;
  stream->total = kFloodBytes;
  stream->startMs = ClockMs();
  const double floodEndMs = stream->startMs + kFloodBytes * stream->byteMs;

  std::uint64_t mostInATick = 0;
  int ticks = 0;
  for (double next = stream->startMs + c.tickMs; stream->consumed < kFloodBytes; next += c.tickMs) {
    if (ClockMs() < next) AdvanceVirtualClock(next - ClockMs());
    const double tickStart = ClockMs();
    const std::uint64_t before = stream->read;
    t.Timer1Timer();
    ++ticks;
    const std::uint64_t handled = stream->read - before;
    mostInATick = std::max(mostInATick, handled);
    // What waited above the limit is purged after one byte; what arrives while the tick runs
    // is all a tick can add to that.
    const auto arrivedMeanwhile =
        static_cast<std::uint64_t>(std::ceil((ClockMs() - tickStart) / stream->byteMs)) + 1;
    ASSERT_LE(handled, kReceiveBacklogLimit + 1 + arrivedMeanwhile) << "tick " << ticks;
    ASSERT_LE(t.MemoBinIn->document()->blockCount(), kReceiveMemoLines);
    ASSERT_LE(t.MemoTextIn->document()->blockCount(), kReceiveMemoLines);
    ASSERT_LT(ClockMs(), floodEndMs + 10 * c.tickMs) << "the reader fell behind the board";
  }

  EXPECT_EQ(stream->read + stream->purged, kFloodBytes);
  if (c.everyByteShown) {
    EXPECT_EQ(stream->purged, 0u);
    // A megabyte makes about 100,000 lines of values: the memo is full and keeps only its cap.
    EXPECT_EQ(t.MemoBinIn->document()->blockCount(), kReceiveMemoLines);
    EXPECT_EQ(t.MemoTextIn->document()->blockCount(), kReceiveMemoLines);
  } else {
    EXPECT_GT(stream->purged, kFloodBytes / 2);  // a 100 ms tick finds 1,152 bytes waiting
  }
  // The memos' text, and so the window's memory, is bounded by the line cap.
  EXPECT_LE(t.MemoBinIn->document()->characterCount(), kReceiveMemoLines * (kLongestBinLine + 1));
  EXPECT_LE(t.MemoTextIn->document()->characterCount(), kReceiveMemoLines * (kLongestTextLine + 1));
  EXPECT_EQ(BinInLine, t.MemoBinIn->document()->blockCount() - 1);
  EXPECT_EQ(TextInLine, t.MemoTextIn->document()->blockCount() - 1);
  RecordProperty("mostBytesInATick", static_cast<int>(mostInATick));
}

INSTANTIATE_TEST_SUITE_P(Ticks, TerminalFloodTest,
                         ::testing::Values(FloodCase{"AtTheTimersPeriod", 100, false},
                                           FloodCase{"FastEnoughToShowEveryByte", 40, true}),
                         [](const ::testing::TestParamInfo<FloodCase>& info) {
                           return std::string(info.param.name);
                         });

// The window held up for seconds (a modal box, a long run) while the board talked on: the
// next tick still shows at most what the purge leaves.
TEST_F(FormFixture, ATickAfterALongStallIsBoundedByThePurge) {
  auto stream = std::make_shared<FloodStream>();
  SetDeviceResolver([stream](const std::string&) { return std::make_unique<FloodDevice>(stream); });
  TForm1& f = MakeForm();
  TerminalPanel& t = *f.PanelTerminal;
  t.BaudSel->setEditText(QString::number(kFloodBaud));
  t.BaudSelChange();
  f.Timer1->stop();
  stream->byteMs = kBitsPerCharacter * 1000.0 / kFloodBaud;
  stream->total = kFloodBytes;
  stream->startMs = ClockMs();
  constexpr double kStallMs = 30000;  // 345,600 bytes pile up
  AdvanceVirtualClock(kStallMs);
  const double tickStart = ClockMs();
  t.Timer1Timer();
  const auto arrivedMeanwhile =
      static_cast<std::uint64_t>(std::ceil((ClockMs() - tickStart) / stream->byteMs)) + 1;
  EXPECT_LE(stream->read, 1 + kReceiveBacklogLimit + arrivedMeanwhile);
  EXPECT_GT(stream->purged, 300000u);
  EXPECT_LT(ClockMs() - tickStart, 100.0);  // virtual time: the tick is over within its period
}

}  // namespace
}  // namespace quobin::testing
