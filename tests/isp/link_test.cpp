// A run handed the device it drives: boards programmed through links of their own, with no
// port of the module open and the module's image left as it is.
#include "isp/link.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "isp/image_pages.h"
#include "isp/profiles.h"
#include "isp/sessions.h"
#include "serial/port.h"
#include "sim/sim_board.h"
#include "tests/isp/sim_run_fixture.h"
#include "tests/support/module_state.h"

namespace quobin {
namespace {

using IspLinkTest = testing::ModuleStateTest;

// Byte i is seed + 7 * i cut to eight bits: seed 0x11 gives 0x11, 0x18, 0x1F and so on, wrapping
// past 0xFF. Since 7 is odd, no value repeats within 256 bytes, so a shifted or misplaced byte
// shows up.
std::vector<std::uint8_t> Image(std::size_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> image(size);
  for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<std::uint8_t>(seed + 7 * i);
  return image;
}

TEST_F(IspLinkTest, EachLinkWritesItsOwnImageIntoItsOwnBoard) {
  auto boardA = std::make_shared<sim::Board>();
  auto boardB = std::make_shared<sim::Board>();
  sim::SimBoard deviceA(boardA);
  sim::SimBoard deviceB(boardB);
  const std::vector<std::uint8_t> imageA = Image(40, 0x11);
  const std::vector<std::uint8_t> imageB = Image(70, 0x5A);
  // The number beside each image is its last address, not its size: 39 for 40 bytes. The link gets
  // only a pointer to the device, so the device has to outlive it.
  const IspLink linkA{Port(&deviceA), IspClock{}, IspImage{imageA, 39}};
  const IspLink linkB{Port(&deviceB), IspClock{}, IspImage{imageB, 69}};

  RunTexts texts;
  const FlashProfile profile = UploadProfile(texts, texts, {});
  const FlashResult resultA = ProgramFlash(linkA, profile);
  const FlashResult resultB = ProgramFlash(linkB, profile);

  EXPECT_TRUE(resultA.ok());
  EXPECT_TRUE(resultB.ok());
  // Bytes 0 to 69 reach into three 32-byte pages, the last one only partly filled.
  EXPECT_EQ(resultB.pagesWritten, PageCount(69));
  // At equal addresses the two images differ by 0x49, so an image sent to the wrong board fails at
  // byte 0. Flash beyond each image is not compared.
  for (std::size_t i = 0; i < imageA.size(); ++i) ASSERT_EQ(boardA->Flash()[i], imageA[i]) << i;
  for (std::size_t i = 0; i < imageB.size(); ++i) ASSERT_EQ(boardB->Flash()[i], imageB[i]) << i;
  EXPECT_EQ(PortDevice(), nullptr);  // the module's port was never asked for
}

TEST_F(IspLinkTest, ALinkWithNoDeviceReportsNoPortAndNoOpenToBlame) {
  const std::vector<std::uint8_t> image = Image(16, 1);
  RunTexts texts;
  const FlashResult result = ProgramFlash(IspLink{Port(), IspClock{}, IspImage{image, 15}},
                                          UploadProfile(texts, texts, {}));
  EXPECT_EQ(result.failure, FlashFailure::PortNotOpen);
  // The link came without a device and no open was tried, so there is no port name to report.
  EXPECT_TRUE(result.portOpenFailure.name.empty());
}

}  // namespace
}  // namespace quobin
