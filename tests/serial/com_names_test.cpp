// Where the names COM1 to COM9 lead on a POSIX machine: a name that leads nowhere opens no
// port, and an entry in the working directory wins over the machine's own ports.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "serial/platform.h"
#include "serial/port.h"

namespace quobin {
namespace {

TEST(PosixResolve, MissingPathDoesNotOpen) {
  EXPECT_EQ(platform::OpenDevicePath("/nonexistent/COM9"), nullptr);
  EXPECT_EQ(platform::OpenDevice("COM0"), nullptr);
  EXPECT_EQ(platform::OpenDevice("LPT1"), nullptr);
}

// COMn entries in the working directory: a link to a pty wins over the machine's own ports,
// and an entry that leads nowhere is an absent port (never a fall-back to /dev/ttyS*).
TEST(PosixResolve, WorkingDirectoryEntryWins) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("resolve_" + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::path old = fs::current_path();
  fs::current_path(dir);
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  std::string pts = ptsname(master);
  fs::create_symlink(pts, "COM4");
  fs::create_symlink("/nonexistent/ttyUSB7", "COM5");

  EXPECT_NE(platform::OpenDevice("COM4"), nullptr);
  EXPECT_NE(platform::OpenDevice("com4"), nullptr);  // any case, the same entry
  EXPECT_EQ(platform::OpenDevice("COM5"), nullptr);
  EXPECT_EQ(platform::DescribeDevice("COM4"), pts + " (link ./COM4)");
  EXPECT_EQ(platform::DescribeDevice("cOm4"), pts + " (link ./COM4)");
  EXPECT_EQ(platform::DescribeDevice("COM7"), "/dev/ttyS6");  // described, never opened here
  // Beyond COM9 the same: an entry wins, else the machine's port of the number, up to COM256.
  fs::create_symlink(pts, "COM12");
  fs::create_symlink(pts, "COM257");
  EXPECT_NE(platform::OpenDevice("COM12"), nullptr);
  EXPECT_EQ(platform::DescribeDevice("COM12"), pts + " (link ./COM12)");
  EXPECT_EQ(platform::DescribeDevice("COM10"), "/dev/ttyS9");
  EXPECT_EQ(platform::DescribeDevice("COM256"), "/dev/ttyS255");
  // A name beyond COM256 names no port, whatever entry the folder has; COM0 is no port.
  EXPECT_EQ(platform::OpenDevice("COM257"), nullptr);
  EXPECT_EQ(platform::DescribeDevice("COM257"), platform::kNoSuchPortName);
  EXPECT_EQ(platform::DescribeDevice("COMx"), platform::kNoSuchPortName);
  EXPECT_EQ(platform::DescribeDevice("COM0"), "no device");

  fs::current_path(old);
  close(master);
  fs::remove_all(dir);
}

// Only a symbolic link or a socket makes a port of an entry COMn: a regular file, a folder, a
// named pipe or a link to a file is a port that is not there. It is not opened (a regular
// file keeps its bytes), nothing is made in its place, and the machine's own port is not
// tried instead; the tip says why.
TEST(PosixResolve, EntryThatIsNeitherLinkNorSocketIsNoPort) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("no_port_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path old = fs::current_path();
  fs::current_path(dir);
  SetDeviceResolver(nullptr);
  const std::string bytes = "first line\nsecond line\n";
  auto write = [](const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  };
  auto read = [](const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  write("COM3", bytes);
  fs::create_directory("COM4");
  ASSERT_EQ(mkfifo("COM5", 0600), 0);
  write("notes.txt", bytes);
  fs::create_symlink("notes.txt", "COM6");

  for (const char* name : {"COM3", "COM4", "COM5", "COM6"}) {
    EXPECT_EQ(PortOpen(std::string(name) + ":9600,N,8,1"), 0) << name;
    EXPECT_EQ(PortDevice(), nullptr) << name;
    PortSendByte('x');
    PortSetDtr(1);
    EXPECT_EQ(PortReadByte(), -1) << name;
  }
  EXPECT_EQ(read("COM3"), bytes);
  EXPECT_EQ(read("notes.txt"), bytes);
  EXPECT_TRUE(fs::is_directory("COM4"));
  EXPECT_TRUE(fs::is_empty("COM4"));
  EXPECT_TRUE(fs::is_fifo("COM5"));
  EXPECT_EQ(platform::OpenDevice("com3"), nullptr);  // any case, the same entry
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(".")) ++entries;
  EXPECT_EQ(entries, 5);  // nothing made beside them

  EXPECT_EQ(platform::DescribeDevice("COM3"), "no device (./COM3 is neither a link nor a socket)");
  EXPECT_EQ(platform::DescribeDevice("com4"), "no device (./COM4 is neither a link nor a socket)");
  EXPECT_EQ(platform::DescribeDevice("COM5"), "no device (./COM5 is neither a link nor a socket)");
  EXPECT_EQ(platform::DescribeDevice("COM6"), "notes.txt (link ./COM6)");

  fs::current_path(old);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace quobin
