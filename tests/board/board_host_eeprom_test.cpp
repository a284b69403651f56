// The board program's host keeps the chip's EEPROM between tools and its EEPROM dump equal to
// it: EEPROM sessions of the tool against BoardHost's device, on the virtual clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "board/board_host.h"
#include "isp/isp.h"
#include "serial/clock.h"
#include "serial/port.h"

namespace quobin::board {
namespace {

namespace fs = std::filesystem;

// The host's device behind the port, as the server would pass the tool's calls on.
class HostCable final : public SerialDevice {
 public:
  // Keeps only a reference, so destroying this wrapper leaves the host's device, and what the chip
  // holds, in place for the next open. The host has to outlive it.
  explicit HostCable(SerialDevice& device) : device_(device) {}
  LineSettings CurrentSettings() const override { return device_.CurrentSettings(); }
  bool ApplySettings(const LineSettings& s) override { return device_.ApplySettings(s); }
  void SetTimeouts(std::uint32_t c) override { device_.SetTimeouts(c); }
  void SendByte(std::uint8_t v) override { device_.SendByte(v); }
  int ReadByte() override { return device_.ReadByte(); }
  void Purge() override { device_.Purge(); }
  std::uint32_t InputCount() override { return device_.InputCount(); }
  void SetDtr(bool on) override { device_.SetDtr(on); }
  void SetRts(bool on) override { device_.SetRts(on); }
  void SetBreak(bool on) override { device_.SetBreak(on); }
  bool ReadCts() override { return device_.ReadCts(); }

 private:
  SerialDevice& device_;
};

struct Quiet : StatusSink, ProgressSink {
  void ShowStatus(const std::string&) override {}
  void SetMaximum(int) override {}
  void SetPosition(int) override {}
};

// Reads the whole file byte for byte. One that can't be opened gives an empty vector, so a missing
// dump shows up as a failed comparison.
std::vector<std::uint8_t> ReadBinary(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(BoardHostEeprom, TheDumpFollowsTheEepromAndTheEepromOutlivesTheTool) {
  UseVirtualClock();
  // A process-wide setting, turned on again at the end of the test.
  SetPriorityPlatformCalls(false);
  // The process id in the name keeps test runs in parallel off each other's dump.
  const fs::path dump =
      fs::temp_directory_path() / ("board_host_eeprom_" + std::to_string(getpid()) + ".bin");
  BoardHost host("", dump.string());
  std::string error;
  ASSERT_TRUE(host.Begin(error)) << error;
  EXPECT_EQ(ReadBinary(dump), std::vector<std::uint8_t>(kEepromBytes, 0xFF)) << "a new part";

  // Each PortOpen gets a new wrapper around the same device, so both sessions below meet one chip.
  // The lambda holds the host by reference and is replaced before the host goes.
  SetDeviceResolver([&host](const std::string&) -> std::unique_ptr<SerialDevice> {
    return std::make_unique<HostCable>(host.Device());
  });
  EepromImage image;
  std::vector<std::uint8_t> expected(kEepromBytes, 0xFF);
  // Every third address is given, the rest must stay 0xFF. Address 3 gets 16; the cast keeps the
  // low eight bits, so address 51 would get 256 - 256 = 0.
  for (int a = 0; a < kEepromBytes; a += 3) {
    image.bytes[static_cast<std::size_t>(a)] = static_cast<std::uint8_t>(a * 5 + 1);
    image.given.set(static_cast<std::size_t>(a));
    expected[static_cast<std::size_t>(a)] = static_cast<std::uint8_t>(a * 5 + 1);
  }
  Quiet quiet;
  ASSERT_EQ(PortOpen("COM3:9600,N,8,1"), 1);
  // RTS powers the board, so each session raises it before it talks to the chip.
  PortSetRts(1);
  EXPECT_TRUE(ProgramEeprom(FastProfile(quiet, quiet, {}), image));
  PortClose();  // the tool goes: the supply with it
  host.Tick();
  EXPECT_EQ(ReadBinary(dump), expected) << "dumped after the run";

  // The next tool finds the bytes still there.
  ASSERT_EQ(PortOpen("COM3:9600,N,8,1"), 1);
  PortSetRts(1);
  // Starts at zero, so an erased address that the read skipped would differ from the expected
  // 0xFF.
  std::array<std::uint8_t, kEepromBytes> read{};
  EXPECT_TRUE(ReadEeprom(UploadProfile(quiet, quiet, {}), read));
  PortClose();
  EXPECT_EQ(std::vector<std::uint8_t>(read.begin(), read.end()), expected);
  EXPECT_TRUE(host.End(error)) << error;
  EXPECT_EQ(ReadBinary(dump), expected);
  EXPECT_TRUE(host.board().Violations().empty());

  fs::remove(dump);
  // The resolver and the priority setting outlast this test unless they are put back.
  SetDeviceResolver({});
  SetPriorityPlatformCalls(true);
}

}  // namespace
}  // namespace quobin::board
