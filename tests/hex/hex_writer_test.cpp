// The Intel HEX writer: its files read back to the same bytes through avr-objcopy, Python's
// intelhex and the tool's own reader, and a file that cannot be written leaves the old one.
#include "hex/hex_writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "hex/hex_image.h"

namespace quobin {
namespace {

namespace fs = std::filesystem;

// Binary mode and stream iterators take the file as it is, so the CR LF line ends stay. A file
// that cannot be opened reads as an empty string, which then fails the comparison with what was
// expected.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class HexWriterTest : public ::testing::Test {
 protected:
  // The process number and the test's name keep runs side by side apart. The last test lists this
  // folder and needs it to hold nothing but its own files.
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("hex_writer_" + std::to_string(getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

// 1 KB as the chip gives it: a program made by avr-gcc, erased flash after it.
std::vector<std::uint8_t> ChipFlash(const char* bin) {
  const std::string program = ReadFile(std::string(QUOBIN_FIXTURES_DIR) + "/" + bin);
  std::vector<std::uint8_t> flash(program.begin(), program.end());
  // The fixture's bytes stay in front and 0xFF fills up to 1024.
  flash.resize(1024, 0xFF);
  return flash;
}

// Eighteen bytes make a full record of 16 and one of 2 at address 0x0010. The checksum brings a
// record's sum to 0 modulo 256: 02+00+10+00+AB+FF is 0x1BC, and 0x44 added to its low byte 0xBC
// gives 0x100.
TEST_F(HexWriterTest, RecordsOfSixteenBytesWithChecksumsAndAnEndRecord) {
  const std::uint8_t bytes[18] = {0x0C, 0x94, 0x5E, 0x00, 1,  2,  3,  4,    5,
                                  6,    7,    8,    9,    10, 11, 12, 0xAB, 0xFF};
  EXPECT_EQ(HexFileText(bytes, sizeof bytes),
            ":100000000C945E000102030405060708090A0B0CA4\r\n"
            ":02001000ABFF44\r\n"
            ":00000001FF\r\n");
  EXPECT_EQ(HexFileText(bytes, 0), ":00000001FF\r\n");
}

TEST_F(HexWriterTest, ReadersNobodyHereWroteGiveTheSameBytesBack) {
  if (std::string(QUOBIN_AVR_OBJCOPY).empty() || std::string(QUOBIN_PYTHON3).empty())
    GTEST_SKIP() << "avr-objcopy and /usr/bin/python3 run on the build machine only";
  for (const char* bin : {"fullflash.bin", "counter.bin"}) {
    SCOPED_TRACE(bin);
    const std::vector<std::uint8_t> flash = ChipFlash(bin);
    const fs::path hex = dir / "read.hex", out = dir / "objcopy.bin", py = dir / "python.bin";
    ASSERT_TRUE(WriteHexFile(hex.string(), flash.data(), flash.size()));
    const std::string expected(flash.begin(), flash.end());

    // The single quotes keep a path with spaces in it one argument for the shell.
    const std::string objcopy = std::string("'") + QUOBIN_AVR_OBJCOPY + "' -I ihex -O binary '" +
                                hex.string() + "' '" + out.string() + "'";
    ASSERT_EQ(std::system(objcopy.c_str()), 0) << objcopy;
    // Compared inside EXPECT_TRUE, so that a mismatch does not print two binary strings of 1 KB.
    EXPECT_TRUE(ReadFile(out) == expected);

    // intelhex fills addresses a file lacks with 0xFF, so a missing erased tail would still give
    // equal bytes. The lowest and highest address are therefore checked too, and exit status 3
    // fails the assertion below.
    const std::string python = std::string("'") + QUOBIN_PYTHON3 +
                               "' -c 'import sys; from intelhex import IntelHex; "
                               "h = IntelHex(sys.argv[1]); "
                               "open(sys.argv[2], \"wb\").write(h.tobinstr(start=0, size=1024)); "
                               "sys.exit(0 if (h.minaddr(), h.maxaddr()) == (0, 1023) else 3)' '" +
                               hex.string() + "' '" + py.string() + "'";
    ASSERT_EQ(std::system(python.c_str()), 0) << python << " (python3-intelhex installed?)";
    EXPECT_TRUE(ReadFile(py) == expected);

    // Both rounds load into the same FlashImage, so it is reset before each load.
    ResetFlashImage();
    ASSERT_TRUE(LoadHexFile(hex.string()));
    EXPECT_TRUE(LastHexLoadStats().endRecordSeen);
    // ImageTop is the last address loaded, not a size: 1024 bytes from address 0 give 1023, the
    // erased tail included.
    EXPECT_EQ(ImageTop, 1023);
    EXPECT_TRUE(std::equal(flash.begin(), flash.end(), FlashImage.begin()));
  }
}

TEST_F(HexWriterTest, AFileIsReplacedWholeOrNotAtAll) {
  const std::vector<std::uint8_t> flash = ChipFlash("counter.bin");
  const fs::path hex = dir / "chip.hex";
  // The unnamed stream closes at the end of this statement, so the old text is on disk before the
  // writer replaces it.
  std::ofstream(hex) << "the user's own file";
  ASSERT_TRUE(WriteHexFile(hex.string(), flash.data(), flash.size()));
  EXPECT_EQ(ReadFile(hex), HexFileText(flash.data(), flash.size()));

  // Where the file cannot go (a folder of that name, a folder that is not there), nothing
  // changes and no temporary file stays behind.
  const fs::path folder = dir / "folder.hex";
  // The inner folder gives the check after the loop something to find: a target that was emptied
  // or replaced would have lost it.
  fs::create_directories(folder / "inside");
  const fs::path missing = dir / "no_such_folder" / "chip.hex";
  for (const fs::path& target : {folder, missing}) {
    SCOPED_TRACE(target.string());
    // Calls that succeed need not clear errno, so without this an older error could pass for the
    // writer's own.
    errno = 0;
    EXPECT_FALSE(WriteHexFile(target.string(), flash.data(), flash.size()));
    EXPECT_NE(errno, 0);
  }
  EXPECT_TRUE(fs::is_directory(folder / "inside"));
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir))
    left.push_back(entry.path().filename().string());
  // A directory is listed in no particular order, hence the sort. A temporary file left here would
  // show up as a third name.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"chip.hex", "folder.hex"}));
}

}  // namespace
}  // namespace quobin
