// The settings file's reader and writer on their own.
#include "ui/settings_file.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>

namespace quobin {
namespace {

// The number that begins at the fourth character; the first three are not examined, nor what
// follows the digits. A line that names no port is named by its word; COM0 is no port.
TEST(SettingsLine, TheNumberAtTheFourthCharacterCounts) {
  // A number counts from 0 to 256: "COM012" gives 12, while "COM257" gives 0 and keeps its word.
  // "COM0" also gives 0 but with an empty word, which tells it apart from a line that could not be
  // understood. The word stops at a blank, a colon or a line feed, and a very long one is cut.
  struct Case {
    std::string_view line;
    int port;
    const char* badWord;
  } cases[] = {
      {"COM1", 1, ""},         {"COM9", 9, ""},           {"COM0", 0, ""},
      {"XYZ7", 7, ""},         {"COM5x", 5, ""},          {"COM12", 12, ""},
      {"com75", 75, ""},       {"COM256", 256, ""},       {"COM012", 12, ""},
      {"COM257", 0, "COM257"}, {"COM99999", 0, "COM99999"}, {"COM1234567890", 0, "COM1234567890"},
      {"COMx", 0, "COMx"},     {"COM", 0, "COM"},         {"COM 5", 0, "COM"},
      {"COM/", 0, "COM/"},     {"COM:", 0, "COM"},        {"", 0, ""},
      {"COMxyz abc", 0, "COMxyz"}, {"COM\n5", 0, "COM"},
      {"COMAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", 0, "COMAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"},
  };
  for (const Case& c : cases) {
    const SettingsPort port = PortFromSettingsLine(c.line);
    EXPECT_EQ(port.number, c.port) << c.line;
    EXPECT_EQ(port.badWord, c.badWord) << c.line;
    EXPECT_EQ(PortNumberFromSettingsLine(c.line), c.port) << c.line;
  }
}

// No port is written as COM0, which the reader above takes back as 0 without a bad word.
TEST(SettingsLine, IsWrittenAsComAndTheDigitWithCrLf) {
  EXPECT_EQ(SettingsLineFor(3), "COM3\r\n");
  EXPECT_EQ(SettingsLineFor(0), "COM0\r\n");
}

class SettingsFileTest : public ::testing::Test {
 protected:
  std::string PathOf(const char* name) const { return dir_.filePath(name).toStdString(); }
  // Binary mode keeps CR, LF and Ctrl-Z as given. The stream is a temporary, so the file is
  // flushed and closed before the path is returned.
  std::string Write(const char* name, const std::string& bytes) const {
    std::string path = PathOf(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // A file that cannot be opened reads as an empty string here, the same as an empty file.
  std::string Read(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Counts direct entries only: a link or a folder is one, whatever lies behind or inside it.
  int Entries() const {
    int n = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir_.path().toStdString()))
      ++n;
    return n;
  }
  QTemporaryDir dir_;
};

TEST_F(SettingsFileTest, FirstLineEndsAtCrCtrlZOrTheEnd) {
  // The literal with Ctrl-Z is split because "\x1a5" would be read as one longer hex escape. A
  // lone LF stays in the line, and a leading CR gives a line that is present but empty.
  struct Case {
    std::string bytes;
    std::string line;
  } cases[] = {{"COM5\r\nCOM6\r\n", "COM5"},
               {"COM5", "COM5"},
               {"", ""},
               {"AB\nCD\r\n", "AB\nCD"},
               {"COM\x1a"
                "5",
                "COM"},
               {"\rCOM5", ""}};
  for (const Case& c : cases) {
    auto line = ReadSettingsFirstLine(Write("Delmic.ini", c.bytes));
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(*line, c.line);
  }
}

TEST_F(SettingsFileTest, MissingFileOrFolderCannotBeRead) {
  EXPECT_FALSE(ReadSettingsFirstLine(PathOf("none.ini")).has_value());
  // On Linux a folder can be opened for reading and fails only at the read itself, so this case
  // differs from the missing file.
  std::filesystem::create_directory(PathOf("folder.ini"));
  EXPECT_FALSE(ReadSettingsFirstLine(PathOf("folder.ini")).has_value());
}

TEST_F(SettingsFileTest, LongLineIsReadOnlyAsFarAsItCounts) {
  // One MiB without a line end; index 3 is the fourth character, so the port is 8 and the A after
  // it ends the number.
  std::string bytes(1 << 20, 'A');
  bytes[3] = '8';
  auto line = ReadSettingsFirstLine(Write("Delmic.ini", bytes));
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(line->size(), kSettingsLineKept);
  EXPECT_EQ(PortNumberFromSettingsLine(*line), 8);
}

TEST_F(SettingsFileTest, AtomicWriteReplacesTheWholeFileAndLeavesNothingElse) {
  // The old text is longer than the new, so writing over it without truncating would leave a tail.
  std::string path = Write("Delmic.ini", "COM7 with a long tail\r\nand a second line\r\n");
  ASSERT_TRUE(WriteFileAtomically(path, "COM2\r\n"));
  EXPECT_EQ(Read(path), "COM2\r\n");
  EXPECT_EQ(Entries(), 1);
  ASSERT_TRUE(WriteFileAtomically(PathOf("new.ini"), "COM4\r\n"));
  EXPECT_EQ(Read(PathOf("new.ini")), "COM4\r\n");
}

TEST_F(SettingsFileTest, AtomicWriteFollowsALinkAndKeepsIt) {
  std::string real = Write("real.ini", "COM1\r\n");
  // The relative target is resolved from the link's own folder, not from the working directory.
  std::filesystem::create_symlink("real.ini", PathOf("Delmic.ini"));
  ASSERT_TRUE(WriteFileAtomically(PathOf("Delmic.ini"), "COM5\r\n"));
  EXPECT_TRUE(std::filesystem::is_symlink(PathOf("Delmic.ini")));
  EXPECT_EQ(Read(real), "COM5\r\n");
  // The file and its link; no temporary file remains beside them.
  EXPECT_EQ(Entries(), 2);
}

TEST_F(SettingsFileTest, AtomicWriteThatCannotFinishChangesNothing) {
  // No folder to create the file in.
  EXPECT_FALSE(WriteFileAtomically(PathOf("missing/Delmic.ini"), "COM2\r\n"));
  // A folder in the file's place: the new file is made but cannot be renamed over it.
  std::filesystem::create_directory(PathOf("Delmic.ini"));
  // A file inside shows that the folder's content survives the failed write.
  std::ofstream(PathOf("Delmic.ini/inside"), std::ios::binary) << "kept";
  EXPECT_FALSE(WriteFileAtomically(PathOf("Delmic.ini"), "COM2\r\n"));
  EXPECT_EQ(Read(PathOf("Delmic.ini/inside")), "kept");
  EXPECT_EQ(Entries(), 1);  // the temporary file is gone again
}

}  // namespace
}  // namespace quobin
