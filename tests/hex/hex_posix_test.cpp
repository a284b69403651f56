// Hex files that are not what they seem, made with POSIX means: a named pipe and the devices
// that read as endless or empty streams count as files that cannot be opened, and a regular
// file whose reading fails reports a read error.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "hex/hex_image.h"
#include "tests/support/module_state.h"

namespace quobin {
namespace {

namespace fs = std::filesystem;

class HexPosixTest : public testing::ModuleStateTest {
 protected:
  void SetUp() override {
    ModuleStateTest::SetUp();
    dir = fs::temp_directory_path() / ("hex_posix_test_" + std::to_string(getpid()));
    fs::create_directories(dir);
    // An image from an earlier load, which a refused file must leave as it is.
    const fs::path earlier = dir / "earlier.hex";
    std::ofstream(earlier, std::ios::binary) << ":0100000042BD\r\n:00000001FF\r\n";
    ASSERT_TRUE(LoadHexFile(earlier.string()));
  }
  void TearDown() override {
    fs::remove_all(dir);
    ModuleStateTest::TearDown();
  }

  void ExpectEarlierImage() const {
    EXPECT_EQ(FlashImage[0], 0x42);
    EXPECT_EQ(FlashImage[1], 0xFF);
    EXPECT_EQ(ImageTop, 0);
  }

  fs::path dir;
};

class NothingHeard : public HexLoadListener {
 public:
  void LoadStarted() override { heard = true; }
  bool heard = false;
};

// Without the check the pipe's open waits for a writer that never comes, and /dev/zero is one
// line without end: either would hold the caller for good.
TEST_F(HexPosixTest, PipeAndDevicesAreFilesThatCannotBeOpened) {
  const fs::path pipe = dir / "pipe.hex";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0) << std::strerror(errno);
  for (const fs::path& path : {pipe, fs::path("/dev/zero"), fs::path("/dev/null")}) {
    SCOPED_TRACE(path.string());
    NothingHeard listener;
    EXPECT_FALSE(LoadHexFile(path.string(), &listener));
    EXPECT_FALSE(listener.heard);
    ExpectEarlierImage();
  }
  // A link to one is the same: what the link leads to counts.
  fs::create_symlink(pipe, dir / "link.hex");
  EXPECT_FALSE(LoadHexFile((dir / "link.hex").string()));
  ExpectEarlierImage();
}

// Linux's /proc/self/mem is a regular file whose first read fails (address 0 is not mapped):
// the load has begun and stops with the error.
TEST_F(HexPosixTest, ReadErrorAfterOpenIsThrownWithWhatWasLoaded) {
  const char* failing = "/proc/self/mem";
  std::error_code error;
  if (!fs::is_regular_file(failing, error)) GTEST_SKIP() << "no " << failing << " here";
  try {
    LoadHexFile(failing);
    ADD_FAILURE() << "no read error";
  } catch (const HexReadError& e) {
    EXPECT_EQ(e.path(), failing);
    EXPECT_EQ(e.error(), EIO);
    EXPECT_EQ(e.reason(), std::strerror(EIO));
  }
  EXPECT_EQ(ImageTop, 0);
  EXPECT_EQ(FlashImage[0], 0xFF);  // the load had begun: the image is erased
}

}  // namespace
}  // namespace quobin
