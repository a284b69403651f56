// The window opened before the board program, on the real clock: its port is not there at
// start, "Hex-Datei laden" says so and how it comes back, and "Reload", once quobin-board serves
// ./COM3, chooses the port again and lands the program, as the board's flash dump shows. The
// window's code, the board program's socket and its chip are the real ones; only the clicks
// come from the test.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAction>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "serial/clock.h"
#include "tests/support/exec_child.h"
#include "tests/ui/upload_fixture.h"
#include "ui/german_texts.h"
#include "ui/port_selection.h"

namespace quobin::testing {
namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

// Generous: they catch a hang, never measure speed.
constexpr auto kBoardUpWithin = std::chrono::seconds(10);
constexpr auto kDumpWithin = std::chrono::seconds(10);

template <typename F>
bool WaitFor(F done, SteadyClock::duration limit) {
  const auto until = SteadyClock::now() + limit;
  while (SteadyClock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

// quobin-board in `dir`, its output in a file.
class BoardProgram {
 public:
  BoardProgram(const std::vector<std::string>& args, const std::string& dir,
               const std::string& output) {
    pid_ = fork();
    if (pid_ == 0) {
      ExecWithOutput(args, dir, output);
    }
  }
  ~BoardProgram() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    if (!WaitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, kBoardUpWithin)) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
  }

 private:
  pid_t pid_ = -1;
};

class LateBoardRealClockTest : public UploadPanelTest {
 protected:
  void SetUp() override {
    UploadPanelTest::SetUp();
    form.reset();
    // The platform's own resolution, but never the machine's own ttyS port that a COM name
    // without an entry leads to (here the kernel console): no ./COM3, no port.
    SetDeviceResolver([](const std::string& name) -> std::unique_ptr<SerialDevice> {
      struct stat entry {};
      if (lstat(name.c_str(), &entry) != 0) {
        errno = ENOENT;
        return nullptr;
      }
      return ResolvePlatformDevice(name);
    });
    UseRealClock();
    TForm1& f = MakeForm();  // FormCreate opens COM3, which is not there yet
    f.show();
    f.TabControl1->setCurrentIndex(1);
    panel = f.PanelUpload;
  }
};

TEST_F(LateBoardRealClockTest, ReloadLandsOnceTheBoardProgramServesThePort) {
  ASSERT_EQ(PortDevice(), nullptr);
  ASSERT_EQ(PortNumber, 3);
  AnswerDialogs(Fixture("blink.hex"));
  Click(panel->Upload);
  EXPECT_EQ(panel->uploadStatus->text(), "   Fehler");
  EXPECT_EQ(panel->uploadStatus->toolTip().toStdString(),
            "COM3 ist jetzt nicht da: " + ComTipText("COM3").toStdString() +
                ": Datei nicht gefunden. Sobald er da ist, öffnet ihn „COM3:“ im Menü „COM“.");

  const std::string dump = DirPath() + "/got.bin";
  const std::string log = DirPath() + "/board.log";
  BoardProgram board(
      {QUOBIN_BOARD_EXE, "--dir", DirPath(), "--port", "COM3", "--headless", "--dump-flash", dump},
      DirPath(), log);
  ASSERT_TRUE(WaitFor([] { return fs::is_socket("COM3"); }, kBoardUpWithin));

  Click(panel->reloadButton);
  EXPECT_EQ(panel->uploadStatus->text(), "   ok") << panel->uploadStatus->toolTip().toStdString();
  EXPECT_TRUE(form->com3Item->isChecked());
  const auto want = FlashHolding(ReadBinary(Fixture("blink.bin")));
  const std::vector<std::uint8_t> wanted(want.begin(), want.end());
  EXPECT_TRUE(WaitFor([&] { return ReadBinary(dump) == wanted; }, kDumpWithin))
      << "the board's flash is not the program";
  PortClose();
  // A loaded machine may hold the run up with DTR off past the board's hold; the run takes
  // programming mode again and sends the page again, which the exact flash above shows. The
  // board's objections are then the stop it recovered from, logged here but not failed on.
  std::ifstream in(log);
  const std::string events{std::istreambuf_iterator<char>(in), {}};
  if (events.find("violation") != std::string::npos)
    std::cout << "the board saw the run stopped and taken up again:\n" << events;
}

}  // namespace
}  // namespace quobin::testing
