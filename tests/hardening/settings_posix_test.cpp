// The settings file faults made with POSIX means: a named pipe in its place, and a disk that
// takes no more bytes (the file size limit), both faults for root as for anyone.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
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

}  // namespace
}  // namespace quobin::testing
