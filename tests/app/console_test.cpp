// quobin-flash's progress bars: redrawn in place with \r on a terminal; elsewhere (a file, a
// pipe, an IDE's console) a line at the start of each step and one at its end, also for a step
// that stopped before its last position.
#include "app/flash/console.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace quobin::flash {
namespace {

// std::cout into a string for the test's time.
class CapturedOutput {
 public:
  CapturedOutput() : saved_(std::cout.rdbuf(text_.rdbuf())) {}
  ~CapturedOutput() { std::cout.rdbuf(saved_); }
  std::string Text() const { return text_.str(); }

 private:
  std::ostringstream text_;
  std::streambuf* saved_;
};

// Two steps as a run has them: three pages written, then a reading that stops after page 1.
std::string TwoSteps(bool redraw) {
  CapturedOutput out;
  ConsoleStatus status;
  status.redraw = redraw;
  {
    ConsoleProgress pages(status, "pages");
    ConsoleProgress read(status, "pages read");
    pages.SetMaximum(3);
    for (int p = 1; p <= 3; ++p) pages.SetPosition(p);
    pages.SetPosition(0);
    read.SetMaximum(2);
    read.SetPosition(1);
    status.ShowStatus("   Fehler");
  }
  return out.Text();
}

TEST(ConsoleProgress, OffATerminalEachStepIsALineAtItsStartAndOneAtItsEnd) {
  EXPECT_EQ(TwoSteps(false),
            "[................................] 0/3 pages\n"
            "[################################] 3/3 pages\n"
            "[................................] 0/2 pages read\n"
            "[################................] 1/2 pages read\n"
            "   Fehler\n");
}

TEST(ConsoleProgress, OnATerminalTheBarIsRedrawnInPlace) {
  EXPECT_EQ(TwoSteps(true),
            "\r[##########......................] 1/3 pages"
            "\r[#####################...........] 2/3 pages"
            "\r[################################] 3/3 pages\n"
            "\r[################................] 1/2 pages read\n"
            "   Fehler\n");
}

// A bar that ends with its sink (the step stopped, nothing printed after it) still gets its
// end line and the line end.
TEST(ConsoleProgress, ABarLeftOpenIsEndedWithItsSink) {
  CapturedOutput out;
  ConsoleStatus status;
  status.redraw = false;
  {
    ConsoleProgress bytes(status, "bytes");
    bytes.SetMaximum(64);
    bytes.SetPosition(10);
  }
  EXPECT_EQ(out.Text(),
            "[................................] 0/64 bytes\n"
            "[#####...........................] 10/64 bytes\n");
  EXPECT_FALSE(status.progressShown);
}

}  // namespace
}  // namespace quobin::flash
