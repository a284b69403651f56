// The board program's host on the virtual clock: the tool's sessions against the device it
// serves, as the server would pass the tool's calls on. A run that wrote the flash switches the
// chip to the uploaded program, whose LEDs the host's lines follow; the flash and EEPROM dumps
// follow the chip, and the EEPROM outlives the tool.
#include "board/board_host.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "hex/hex_image.h"
#include "isp/chip_access.h"
#include "isp/fuses.h"
#include "isp/profiles.h"
#include "isp/sessions.h"
#include "serial/clock.h"
#include "serial/port.h"

namespace quobin::board {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kFlashBytes = sim::Attiny13Chip::kFlashBytes;

// The host's device behind the port, as the server would pass the tool's calls on; closing
// the port releases every line, as the server does when the tool's connection ends.
class HostCable final : public SerialDevice {
 public:
  explicit HostCable(SerialDevice& device) : device_(device) {}
  ~HostCable() override {
    device_.SetDtr(false);
    device_.SetRts(false);
    device_.SetBreak(false);
  }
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

std::vector<std::uint8_t> ReadBinary(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

fs::path TempFile(const std::string& what) {
  return fs::temp_directory_path() /
         ("board_host_test_" + what + "_" + std::to_string(getpid()) + ".bin");
}

// The time at the start of one of the host's lines ("   512.250 ms  LED1 (green) on").
double LineTimeMs(const std::string& line) {
  return std::stod(line);
}

// The lines that say `what` after their time, in order.
std::vector<std::string> Saying(const std::vector<std::string>& lines, const std::string& what) {
  std::vector<std::string> found;
  for (const std::string& line : lines) {
    if (line.size() >= what.size() &&
        line.compare(line.size() - what.size(), what.size(), what) == 0)
      found.push_back(line);
  }
  return found;
}

// The lines that hold `text`.
std::size_t Holding(const std::vector<std::string>& lines, const std::string& text) {
  return static_cast<std::size_t>(
      std::count_if(lines.begin(), lines.end(),
                    [&](const std::string& l) { return l.find(text) != std::string::npos; }));
}

class BoardHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseVirtualClock();
    SetPriorityPlatformCalls(false);
    ResetFlashImage();
    host = std::make_unique<BoardHost>(flashDump.string(), eepromDump.string());
    host->onEntry = [this](const LogEntry& entry) { lines.push_back(LogText(entry)); };
    SetDeviceResolver([this](const std::string&) -> std::unique_ptr<SerialDevice> {
      return std::make_unique<HostCable>(host->Device());
    });
  }
  void TearDown() override {
    PortClose();
    SetDeviceResolver({});
    SetPriorityPlatformCalls(true);
    fs::remove(flashDump);
    fs::remove(eepromDump);
  }
  // The server's ticks, one a millisecond, for `ms`.
  void RunFor(double ms) {
    for (double t = 0; t < ms; t += 1) {
      AdvanceVirtualClock(1);
      host->Tick();
    }
  }

  const std::string fixtures = QUOBIN_FIXTURES_DIR;
  const fs::path flashDump = TempFile("flash");
  const fs::path eepromDump = TempFile("eeprom");
  std::unique_ptr<BoardHost> host;
  std::vector<std::string> lines;
  Quiet quiet;
};

TEST_F(BoardHostTest, AnUploadSwitchesTheChipToTheProgramAndTheDumpsFollowIt) {
  std::string error;
  ASSERT_TRUE(host->Begin(error)) << error;
  EXPECT_EQ(ReadBinary(flashDump), std::vector<std::uint8_t>(kFlashBytes, 0xFF)) << "a new part";
  EXPECT_EQ(ReadBinary(eepromDump), std::vector<std::uint8_t>(kEepromBytes, 0xFF));

  // The interface firmware runs and holds its UART's PB1 high: LED1 lights.
  ASSERT_EQ(PortOpen("COM3:9600,N,8,1"), 1);
  PortSetRts(1);
  RunFor(5);
  EXPECT_FALSE(host->RunsUploadedProgram());
  EXPECT_TRUE(host->Led1());
  EXPECT_EQ(Saying(lines, "LED1 (green) on").size(), 1u);

  ASSERT_TRUE(LoadHexFile(fixtures + "/blink.hex"));
  ASSERT_TRUE(ProgramFlash(UploadProfile(quiet, quiet, {})).ok());
  EXPECT_FALSE(host->RunsUploadedProgram()) << "the run is over only once RES is let go";
  RunFor(5);
  ASSERT_TRUE(host->RunsUploadedProgram());
  std::vector<std::uint8_t> image = ReadBinary(fixtures + "/blink.bin");
  ASSERT_FALSE(image.empty());
  image.resize(kFlashBytes, 0xFF);
  EXPECT_EQ(ReadBinary(flashDump), image) << "dumped when the run ended";
  EXPECT_EQ(Saying(lines, "chip erased").size(), 1u);
  EXPECT_EQ(Saying(lines, "page 0 written").size(), 1u);
  const std::vector<std::string> switched = Saying(lines, "running uploaded program");
  ASSERT_EQ(switched.size(), 1u);

  // The blink program: LED1 at once, then LED2 and LED1 in turn, 250 ms each.
  lines.clear();
  RunFor(600);
  const double startMs = LineTimeMs(switched[0]);
  const std::vector<std::string> led2On = Saying(lines, "LED2 (red) on");
  const std::vector<std::string> led1On = Saying(lines, "LED1 (green) on");
  ASSERT_EQ(led2On.size(), 1u);
  ASSERT_EQ(led1On.size(), 1u);
  EXPECT_EQ(Saying(lines, "LED1 (green) off").size(), 1u);
  EXPECT_EQ(Saying(lines, "LED2 (red) off").size(), 1u);
  EXPECT_NEAR(LineTimeMs(led2On[0]) - startMs, 250, 2);
  EXPECT_NEAR(LineTimeMs(led1On[0]) - startMs, 500, 2);

  // Back to the interface firmware: the flash stays, the firmware lights LED1 again.
  PortClose();
  RunFor(5);
  EXPECT_FALSE(host->Led1());
  host->RestoreFirmware();
  EXPECT_FALSE(host->RunsUploadedProgram());
  EXPECT_EQ(Saying(lines, "running interface firmware").size(), 1u);
  ASSERT_EQ(PortOpen("COM3:9600,N,8,1"), 1);
  PortSetRts(1);
  RunFor(5);
  EXPECT_TRUE(host->Led1());
  EXPECT_FALSE(host->Led2());
  EXPECT_TRUE(host->End(error)) << error;
  EXPECT_EQ(ReadBinary(flashDump), image);
  EXPECT_TRUE(host->board().Violations().empty());
}

// The log names every instruction the tool sends: an upload at the fast profile's polled waits
// with its read-back, the reads of the fuse, lock and calibration bytes, the EEPROM written
// and read, and the fuse and lock writes.
TEST_F(BoardHostTest, TheLogNamesEveryInstructionTheToolSends) {
  std::vector<std::string> instructions;
  host->SetInstructionEntries(
      [&](const LogEntry& entry) { instructions.push_back(LogText(entry)); });
  ASSERT_EQ(PortOpen("COM3:9600,N,8,1"), 1);
  PortSetRts(1);
  ASSERT_TRUE(LoadHexFile(fixtures + "/blink.hex"));
  VerifyStep verify(FlashImage, ImageTop, nullptr);
  FlashProfile upload = FastProfile(quiet, quiet, {});
  upload.step = &verify;
  ASSERT_TRUE(ProgramFlash(upload).ok());
  ChipInfoStep info;
  FlashProfile read = UploadProfile(quiet, quiet, {});
  read.program = false;
  read.step = &info;
  ASSERT_TRUE(ProgramFlash(read).ok());
  EepromImage image;
  image.bytes[5] = 0x0B;
  image.given.set(5);
  ASSERT_TRUE(ProgramEeprom(FastProfile(quiet, quiet, {}), image).ok());
  std::array<std::uint8_t, kEepromBytes> eeprom{};
  ASSERT_TRUE(ReadEeprom(FastProfile(quiet, quiet, {}), eeprom).ok());
  ASSERT_EQ(eeprom[5], 0x0B);
  FuseWriteStep fuses({0x2A, 0xFB, 0xFE}, FuseStage::Both, true, nullptr);
  FlashProfile write = FastProfile(quiet, quiet, {});
  write.program = false;
  write.step = &fuses;
  ASSERT_TRUE(ProgramFlash(write).ok());

  EXPECT_EQ(Holding(instructions, "unknown instruction"), 0u);
  for (const char* named :
       {"AC 53 00 00: Programming Enable", "AC 80 00 00: Chip Erase",
        "40 00 00 09: Load Program Memory Page, low byte of word 0: 0x09",
        "48 00 00 C0: Load Program Memory Page, high byte of word 0: 0xC0",
        "4C 00 00 00: Write Program Memory Page 0",
        "20 00 01 00: Read Program Memory, low byte of word 1",
        "28 00 01 00: Read Program Memory, high byte of word 1",
        "30 00 02 00: Read Signature Byte 2", "50 00 00 00: Read Fuse Bits",
        "58 08 00 00: Read Fuse High Bits", "58 00 00 00: Read Lock Bits",
        "38 00 01 00: Read Calibration Byte 1", "F0 00 00 00: Poll RDY/BSY",
        "C0 00 05 0B: Write EEPROM Memory, address 5: 0x0B",
        "A0 00 05 00: Read EEPROM Memory, address 5", "AC A0 00 2A: Write Fuse bits: 0x2A",
        "AC A8 00 FB: Write Fuse High bits: 0xFB", "AC E0 00 FE: Write Lock bits: 0xFE"}) {
    EXPECT_GE(Holding(instructions, std::string("instruction ") + named), 1u) << named;
  }
}

TEST(BoardHostEeprom, TheDumpFollowsTheEepromAndTheEepromOutlivesTheTool) {
  UseVirtualClock();
  SetPriorityPlatformCalls(false);
  const fs::path dump =
      fs::temp_directory_path() / ("board_host_eeprom_" + std::to_string(getpid()) + ".bin");
  BoardHost host("", dump.string());
  std::string error;
  ASSERT_TRUE(host.Begin(error)) << error;
  EXPECT_EQ(ReadBinary(dump), std::vector<std::uint8_t>(kEepromBytes, 0xFF)) << "a new part";

  SetDeviceResolver([&host](const std::string&) -> std::unique_ptr<SerialDevice> {
    return std::make_unique<HostCable>(host.Device());
  });
  EepromImage image;
  std::vector<std::uint8_t> expected(kEepromBytes, 0xFF);
  for (int a = 0; a < kEepromBytes; a += 3) {
    image.bytes[static_cast<std::size_t>(a)] = static_cast<std::uint8_t>(a * 5 + 1);
    image.given.set(static_cast<std::size_t>(a));
    expected[static_cast<std::size_t>(a)] = static_cast<std::uint8_t>(a * 5 + 1);
  }
  Quiet quiet;
  ASSERT_EQ(PortOpen("COM3:9600,N,8,1"), 1);
  PortSetRts(1);
  EXPECT_TRUE(ProgramEeprom(FastProfile(quiet, quiet, {}), image));
  PortClose();  // the tool goes: the supply with it
  host.Tick();
  EXPECT_EQ(ReadBinary(dump), expected) << "dumped after the run";

  // The next tool finds the bytes still there.
  ASSERT_EQ(PortOpen("COM3:9600,N,8,1"), 1);
  PortSetRts(1);
  std::array<std::uint8_t, kEepromBytes> read{};
  EXPECT_TRUE(ReadEeprom(UploadProfile(quiet, quiet, {}), read));
  PortClose();
  EXPECT_EQ(std::vector<std::uint8_t>(read.begin(), read.end()), expected);
  EXPECT_TRUE(host.End(error)) << error;
  EXPECT_EQ(ReadBinary(dump), expected);
  EXPECT_TRUE(host.board().Violations().empty());

  fs::remove(dump);
  SetDeviceResolver({});
  SetPriorityPlatformCalls(true);
}

}  // namespace
}  // namespace quobin::board
