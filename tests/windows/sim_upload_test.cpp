// A whole upload into the simulated ATtiny13, in process, on Windows' performance counter
// rather than the virtual clock: the busy waits of the run are real QueryPerformanceCounter
// spins, and the simulated chip checks every data-sheet wait against them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "hex/hex_image.h"
#include "isp/flash_result.h"
#include "isp/image_pages.h"
#include "isp/profiles.h"
#include "isp/sessions.h"
#include "serial/clock.h"
#include "serial/port.h"
#include "sim/sim_board.h"

namespace quobin {
namespace {

std::string Fixture(const std::string& name) {
  return std::string(QUOBIN_FIXTURES_DIR) + "/" + name;
}

struct Texts : StatusSink, ProgressSink {
  std::vector<std::string> status;
  void ShowStatus(const std::string& t) override { status.push_back(t); }
  void SetMaximum(int) override {}
  void SetPosition(int) override {}
};

class Win32SimUpload : public ::testing::Test {
 protected:
  void SetUp() override {
    UseRealClock();
    // The run would raise the process to the real-time class; the suite keeps it normal.
    SetPriorityPlatformCalls(false);
    ResetFlashImage();
    board = sim::InstallSimBoard();
  }
  void TearDown() override {
    PortClose();
    SetDeviceResolver({});
    SetPriorityPlatformCalls(true);
    UseVirtualClock();
  }
  std::shared_ptr<sim::Board> board;
};

TEST_F(Win32SimUpload, FlashEqualsTheObjcopyImageOnTheRealCounter) {
  ASSERT_EQ(PortOpen("COM1:9600,N,8,1"), 1);
  PortSetTimeouts(300);
  PortSetRts(1);  // as the window leaves the port after start-up

  std::ifstream in(Fixture("blink.bin"), std::ios::binary);
  const std::vector<std::uint8_t> bin{std::istreambuf_iterator<char>(in),
                                      std::istreambuf_iterator<char>()};
  ASSERT_FALSE(bin.empty());
  ASSERT_TRUE(LoadHexFile(Fixture("blink.hex")));
  // A program already in the chip: the erase must clear it.
  std::vector<std::uint8_t> old(sim::Attiny13Chip::kFlashBytes, 0x00);
  board->SetFlash(old.data(), old.size());

  Texts texts;
  const FlashProfile profile = UploadProfile(texts, texts, {});
  const double start = ClockMs();
  const FlashResult result = ProgramFlash(profile);
  const double took = ClockMs() - start;
  EXPECT_TRUE(result);

  std::array<std::uint8_t, sim::Attiny13Chip::kFlashBytes> expected;
  expected.fill(0xFF);
  std::copy(bin.begin(), bin.end(), expected.begin());
  EXPECT_EQ(board->Flash(), expected);
  // Without real-time priority (the suite keeps it normal, and Wine gives none) the machine can
  // stop the process for a millisecond with DTR off; the chip then resets, as a real one
  // would, and the run must have noticed and recovered. Any violation without a recovery is
  // the tool's own fault.
  if (result.recoveries.empty()) {
    for (const auto& v : board->Violations()) ADD_FAILURE() << v.timeMs << " ms: " << v.text;
  } else {
    std::printf("[ NOTE     ] %zu recoveries after stops of the process\n",
                result.recoveries.size());
  }
  EXPECT_EQ(texts.status, (std::vector<std::string>{kStatusBusy, kStatusOk}));
  // Every mandated wait was spun out on the counter.
  EXPECT_GE(took, MandatedWaitMs(profile, PageCount(ImageTop)));
}

}  // namespace
}  // namespace quobin
