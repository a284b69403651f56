// The settings file in the ways it can be wrong on a user's disk: a folder, a huge file.
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/ui/form_fixture.h"
#include "ui/port_selection.h"
#include "ui/settings_file.h"

namespace quobin::testing {
namespace {

namespace fs = std::filesystem;

// The names in the working folder.
int Entries() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(fs::current_path())) ++n;
  return n;
}

TEST_F(FormFixture, SettingsFolderIsNoFileAtStartAndStaysAFolderAtClose) {
  fs::create_directory(kSettingsPath);
  std::ofstream(std::string(kSettingsPath) + "/inside") << "kept";
  TForm1& f = MakeForm();
  EXPECT_EQ(PortNumber, 3);  // as without a file
  EXPECT_EQ(board->lastOpenedName, "COM3");
  f.close();
  EXPECT_TRUE(fs::is_directory(kSettingsPath));
  std::ifstream inside(std::string(kSettingsPath) + "/inside");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(inside), {}), "kept");
  EXPECT_EQ(Entries(), 1);
}

// 100 MB in one line: only its first bytes are read, and the close writes a whole new file.
TEST_F(FormFixture, HugeSettingsFileIsReadOnlyAsFarAsItsFourthCharacter) {
  constexpr std::uintmax_t kHugeBytes = 100u << 20;
  {
    std::ofstream out(kSettingsPath, std::ios::binary);
    out << "COM5";
  }
  fs::resize_file(kSettingsPath, kHugeBytes);  // zero bytes after "COM5": no CR, no Ctrl-Z
  const auto line = ReadSettingsFirstLine(kSettingsPath);
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(line->size(), kSettingsLineKept);
  TForm1& f = MakeForm();
  EXPECT_EQ(PortNumber, 5);
  EXPECT_EQ(board->lastOpenedName, "COM5");
  f.close();
  EXPECT_EQ(ReadSettings(), "COM5\r\n");
  EXPECT_EQ(Entries(), 1);
}

}  // namespace
}  // namespace quobin::testing
