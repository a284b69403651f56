// The settings file in the ways it can be wrong on a user's disk: a folder, a file no read
// returns from, a huge file, and a write that cannot complete.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "tests/ui/form_fixture.h"
#include "ui/port_selection.h"
#include "ui/settings_file.h"

namespace quobin::testing {
namespace {

namespace fs = std::filesystem;

// Long enough for any read of a settings line many times over; only a blocked read reaches it.
constexpr auto kBlockedReadLimit = std::chrono::seconds(10);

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

// A named pipe in the file's place: opening it for reading waits for a writer that never comes
// (for every user, root too). Start-up must not wait for it.
TEST_F(FormFixture, SettingsPipeDoesNotHoldUpStartUp) {
  ASSERT_EQ(::mkfifo(kSettingsPath, 0600), 0) << std::strerror(errno);
  auto read = std::async(std::launch::async, [] { return ReadSettingsFirstLine(kSettingsPath); });
  if (read.wait_for(kBlockedReadLimit) != std::future_status::ready) {
    // Let the blocked open go: a writer that closes at once gives it the end of the file.
    const int writer = ::open(kSettingsPath, O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
    read.wait();
    FAIL() << "reading the settings file waited for a writer to the pipe";
  }
  EXPECT_EQ(read.get(), std::nullopt);
  TForm1& f = MakeForm();
  EXPECT_EQ(PortNumber, 3);
  f.close();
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

// A disk that takes no more bytes, as for root too: the process's file size limit below the
// length of the new line. The write fails and the old file stays as it was, whole.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    oldSignal_ = std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG
    ::getrlimit(RLIMIT_FSIZE, &old_);
    rlimit limited = old_;
    limited.rlim_cur = bytes;
    ok_ = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, oldSignal_);
  }
  bool ok() const { return ok_; }

 private:
  rlimit old_{};
  void (*oldSignal_)(int) = nullptr;
  bool ok_ = false;
};

TEST_F(FormFixture, SettingsWriteThatFailsLeavesTheOldFileWhole) {
  const std::string old = "COM7\r\n and what else the file held\r\n";
  WriteSettings(old);
  TForm1& f = MakeForm();
  ASSERT_EQ(PortNumber, 7);
  PortNumber = 5;  // as a COM command would leave it
  {
    FileSizeLimit full(3);  // "COM5\r\n" is six bytes
    ASSERT_TRUE(full.ok());
    EXPECT_FALSE(WriteFileAtomically(kSettingsPath, SettingsLineFor(PortNumber)));
    f.close();  // FormClose: the same write, quietly skipped
  }
  EXPECT_EQ(ReadSettings(), old);
  EXPECT_EQ(Entries(), 1);  // no half-written temporary file left beside it
}

}  // namespace
}  // namespace quobin::testing
