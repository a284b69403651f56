// The settings file faults made with POSIX means: a named pipe in its place, a disk that
// takes no more bytes (the file size limit), a folder the user may not write into, all faults
// for root as for anyone; and the file's permissions across a rewrite.
#include <fcntl.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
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

int Entries() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(fs::current_path())) ++n;
  return n;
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

// A folder the user may read but not write into, holding a settings file the user may write,
// as an administrator leaves a shared installation folder. Root may write anywhere, so there
// the folder is entered as the unprivileged user "nobody" for the duration.
class ReadOnlyFolder {
 public:
  ReadOnlyFolder() {
    folder_ = fs::temp_directory_path() / ("settings_ro_" + std::to_string(::getpid()));
    fs::create_directories(folder_);
    file_ = (folder_ / kSettingsFileName).string();
  }
  ~ReadOnlyFolder() {
    Leave();
    fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::add);
    std::error_code error;
    fs::remove_all(folder_, error);
  }
  // Writes the file (world-writable, so "nobody" may write it) and closes the folder.
  void Prepare(const std::string& bytes) {
    std::ofstream(file_, std::ios::binary) << bytes;
    fs::permissions(file_, fs::perms::all & ~fs::perms::owner_exec & ~fs::perms::group_exec &
                               ~fs::perms::others_exec);
    fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                 fs::perms::group_exec | fs::perms::others_read |
                                 fs::perms::others_exec);
  }
  // False when there is no way to be a user the folder refuses.
  bool Enter() {
    if (::geteuid() != 0) return true;
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr || ::seteuid(nobody->pw_uid) != 0) return false;
    entered_ = true;
    return true;
  }
  void Leave() {
    if (entered_ && ::seteuid(0) == 0) entered_ = false;
  }
  const std::string& File() const { return file_; }
  int Entries() const {
    int n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder_)) ++n;
    return n;
  }
  std::string Read() const {
    std::ifstream in(file_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  fs::path folder_;
  std::string file_;
  bool entered_ = false;
};

TEST(SettingsReadOnlyFolder, FileIsRewrittenInPlaceWhenNoNewFileCanBeMadeBesideIt) {
  ReadOnlyFolder folder;
  folder.Prepare("COM7\r\n and what else the file held\r\n");
  ASSERT_TRUE(folder.Enter()) << "no unprivileged user to be";
  // The folder takes no new file: this is the case the in-place write is for.
  const std::string probe = folder.File() + ".probe";
  ASSERT_EQ(std::fopen(probe.c_str(), "wbx"), nullptr);
  const bool written = WriteFileAtomically(folder.File(), SettingsLineFor(5));
  folder.Leave();
  EXPECT_TRUE(written);
  EXPECT_EQ(folder.Read(), "COM5\r\n");
  EXPECT_EQ(folder.Entries(), 1);
}

TEST(SettingsReadOnlyFolder, InPlaceWriteThatFailsHalfWayLeavesTheFileNotEmpty) {
  ReadOnlyFolder folder;
  const std::string old = "COM7\r\n and what else the file held\r\n";
  folder.Prepare(old);
  ASSERT_TRUE(folder.Enter()) << "no unprivileged user to be";
  bool written = true;
  {
    FileSizeLimit full(3);  // only "COM" of "COM5\r\n" goes in
    ASSERT_TRUE(full.ok());
    written = WriteFileAtomically(folder.File(), SettingsLineFor(5));
  }
  folder.Leave();
  EXPECT_FALSE(written);
  // "COM" over "COM": the file reads as before, and nothing was cut off it.
  EXPECT_EQ(folder.Read(), old);
  EXPECT_EQ(folder.Entries(), 1);
}

// A file kept private, or shared with a group, keeps its permissions when it is replaced,
// whatever the process's defaults for a new file.
TEST_F(FormFixture, SettingsFileKeepsItsPermissionsAcrossTheClose) {
  for (const fs::perms kept :
       {fs::perms::owner_read | fs::perms::owner_write,
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
            fs::perms::group_write | fs::perms::others_read}) {
    WriteSettings("COM4\r\n");
    fs::permissions(kSettingsPath, kept);
    const mode_t oldMask = ::umask(0);  // defaults that would give the new file 0666
    TForm1& f = MakeForm();
    f.close();
    ::umask(oldMask);
    EXPECT_EQ(ReadSettings(), "COM4\r\n");
    EXPECT_EQ(fs::status(kSettingsPath).permissions(), kept);
    EXPECT_EQ(Entries(), 1);
    form.reset();
  }
}

}  // namespace
}  // namespace quobin::testing
