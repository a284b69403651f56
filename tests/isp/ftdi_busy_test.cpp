// A run through the bit-bang device and each FTDI chip's model on the real clock, with every core
// of the machine kept busy by a spinning thread: the adapter's clock times every line change,
// so whatever the scheduler does to the tool only lengthens stalls where DTR is on.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "hex/hex_image.h"
#include "isp/flash_result.h"
#include "isp/profiles.h"
#include "isp/sessions.h"
#include "serial/clock.h"
#include "tests/isp/ftdi_run_fixture.h"
#include "tests/isp/sim_run_fixture.h"
#include "tests/support/module_state.h"

namespace quobin {
namespace {

class FtdiBusyTest : public testing::ModuleStateTest,
                     public ::testing::WithParamInterface<FtdiChip> {};

TEST_P(FtdiBusyTest, AnUploadWithEveryCoreBusyIsExactWithNoRecovery) {
  UseRealClock();
  FtdiRig rig;
  sim::Ft232rOptions options;
  options.chip = GetParam();
  ASSERT_TRUE(rig.Open(options));
  ASSERT_TRUE(LoadHexFile(Fixture("blink.hex")));
  const auto bin = ReadBinary(Fixture("blink.bin"));
  std::atomic<bool> stop{false};
  std::vector<std::thread> spinners;
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < cores; ++i) {
    spinners.emplace_back([&stop] {
      while (!stop.load(std::memory_order_relaxed)) {
      }
    });
  }
  RunTexts texts;
  const FlashResult result = ProgramFlash(UploadProfile(texts, texts, {}));
  stop = true;
  for (std::thread& t : spinners) t.join();
  EXPECT_TRUE(result) << static_cast<int>(result.failure);
  EXPECT_TRUE(result.recoveries.empty());
  EXPECT_EQ(rig.board->Flash(), ExpectedFlash(bin));
  for (const auto& v : rig.board->Violations()) ADD_FAILURE() << v.timeMs << " ms: " << v.text;
  rig.ExpectSamplesWithinTheDevicesAllowance();
}

INSTANTIATE_TEST_SUITE_P(Chips, FtdiBusyTest,
                         ::testing::Values(FtdiChip::FT232R, FtdiChip::FT232H, FtdiChip::FT2232H,
                                           FtdiChip::FT4232H),
                         [](const auto& info) { return std::string(FtdiChipName(info.param)); });

}  // namespace
}  // namespace quobin
