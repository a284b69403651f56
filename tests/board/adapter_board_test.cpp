// The adapter models end to end in this process, on the virtual clock: the tool's port behind
// the model's adapter (as the socket device puts it once the board has named it), the board
// program's host behind that playing the adapter's own part. What the status reports make of
// CTS, a faked break that ends by itself, and every model's upload into a chip that holds a
// program already.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "board/board_host.h"
#include "hex/hex_image.h"
#include "isp/flash_result.h"
#include "isp/profiles.h"
#include "isp/sessions.h"
#include "link/adapter_device.h"
#include "link/simulated_lines.h"
#include "serial/clock.h"
#include "serial/port.h"

namespace quobin::board {
namespace {

constexpr std::size_t kFlashBytes = sim::Attiny13Chip::kFlashBytes;
// Two periods of the status reports of the models that have them (every 4 ms).
constexpr double kWatchMs = 8.0;

// The host's device behind the port, as the server passes the tool's calls on, noting when the
// last line call reached the board; closing releases every line, as a dropped connection does.
class Cable final : public SerialDevice, public SimulatedLines {
 public:
  Cable(SerialDevice& device, double& lastLineMs) : device_(device), lastLineMs_(lastLineMs) {}
  ~Cable() override {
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
  void SetDtr(bool on) override {
    Note([&] { device_.SetDtr(on); });
  }
  void SetRts(bool on) override {
    Note([&] { device_.SetRts(on); });
  }
  void SetBreak(bool on) override {
    Note([&] { device_.SetBreak(on); });
  }
  bool ReadCts() override { return device_.ReadCts(); }
  double CtsHoldsUntilMs() override { return CtsHoldsUntilMsOf(device_); }

 private:
  template <typename F>
  void Note(F call) {
    lastLineMs_ = ClockMs();
    call();
  }
  SerialDevice& device_;
  double& lastLineMs_;
};

struct Quiet : StatusSink, ProgressSink {
  void ShowStatus(const std::string&) override {}
  void SetMaximum(int) override {}
  void SetPosition(int) override {}
};

class AdapterBoardTest : public ::testing::Test {
 protected:
  void SetUp() override { UseVirtualClock(); }
  void TearDown() override {
    PortClose();
    SetDeviceResolver(nullptr);
  }

  // A tool that models `name` holds the port of a board that stands for it.
  void Connect(const char* name, std::uint64_t seed = 5) {
    model = adapter::FindModel(name);
    ASSERT_NE(model, nullptr) << name;
    host.SetAdapter(*model, seed);
    SetDeviceResolver([this, seed](const std::string&) -> std::unique_ptr<SerialDevice> {
      host.ToolConnected(true);
      host.ToolTakesAdapter();
      return BehindAdapter(*model, seed, std::make_unique<Cable>(host.Device(), lastLineMs));
    });
    ASSERT_EQ(PortOpen("COM3:9600,N,8,1"), 1);
  }

  BoardHost host{""};
  const adapter::Model* model = nullptr;
  double lastLineMs = 0;
};

// Where CTS follows the status reports, a change reaches the tool only with the next report,
// up to one period late; where each read is a request, the first read after the change sees
// it. The board powered by RTS reads CTS high (the idle stage's level), unpowered low.
TEST_F(AdapterBoardTest, CtsFromStatusReportsLagsUpToOnePeriod) {
  struct Case {
    const char* name;
    bool lags;
  };
  for (const Case& c : {Case{"pl2303", true}, Case{"ch340", true}, Case{"ft232r", false},
                        Case{"cp2102", false}, Case{"usbser", false}}) {
    SCOPED_TRACE(c.name);
    Connect(c.name);
    host.board().ctsUndriven = true;
    for (bool power : {true, false, true}) {
      PortSetRts(power ? 1 : 0);
      const double changedMs = lastLineMs;  // when the change reached the board
      // Reads every 0.1 ms for two report periods; the last stale one says how late it came.
      double lastStaleMs = -1;
      while (ClockMs() < changedMs + kWatchMs) {
        const double at = ClockMs();
        if ((PortReadCts() == 1) != power) lastStaleMs = at;
        WaitMs(0.1);
      }
      if (c.lags) {
        EXPECT_GT(lastStaleMs, changedMs) << power;
        EXPECT_LE(lastStaleMs, changedMs + model->reportEveryMs) << power;
        // What the tool got holds until the next report at most.
        const double holds = CtsHoldsUntilMsOf(host.Device());
        EXPECT_GT(holds, ClockMs());
        EXPECT_LE(holds, ClockMs() + model->reportEveryMs);
      } else {
        EXPECT_LT(lastStaleMs, changedMs) << power;
      }
    }
    PortClose();
    host.ToolConnected(false);
  }
}

// ch340-nobreak: the set returns at once and puts TXD at space; the board returns it to mark
// 196 ms later by itself (one NUL at 46 baud), while the tool's clear is still waiting.
TEST_F(AdapterBoardTest, AFakedBreakEndsByItselfAfterOneNul) {
  Connect("ch340-nobreak");
  const double start = ClockMs();
  PortSetTxd(1);
  EXPECT_LT(ClockMs() - start, 0.01);
  EXPECT_TRUE(host.board().BreakOn());
  WaitMs(195.0);
  host.Tick();
  EXPECT_TRUE(host.board().BreakOn());
  WaitMs(1.0);
  host.Tick();
  EXPECT_FALSE(host.board().BreakOn());
  // Native: the break stays until the tool clears it.
  PortClose();
  host.ToolConnected(false);
  Connect("native");
  PortSetTxd(1);
  WaitMs(300);
  host.Tick();
  EXPECT_TRUE(host.board().BreakOn());
}

// Every model's upload of a full 32-page image into a chip that holds another program: the
// flash is exactly the new image, or the run failed and the old program is still there. Never
// "   ok" with a wrong flash. On the upload profile's timing only the native port programs the
// chip: a 1 bit keeps DTR off for its three phases and four line calls, longer than the board
// holds RES (1 ms) with calls of 0.15 ms or more; a refused or faked break fails sooner.
TEST_F(AdapterBoardTest, EveryModelProgramsTheChipOrLeavesItsProgram) {
  std::vector<std::uint8_t> old(kFlashBytes, sim::Attiny13Chip::kErased);
  for (std::size_t i = 0; i < 3 * 32; ++i) old[i] = static_cast<std::uint8_t>(i * 5 + 1);
  Quiet quiet;
  for (const adapter::Model& m : adapter::Models()) {
    SCOPED_TRACE(std::string(m.name));
    host.LoadFlash(old);
    FlashImage.fill(0xFF);
    for (std::size_t i = 0; i < kFlashBytes; ++i)
      FlashImage[i] = static_cast<std::uint8_t>(i * 37 + 11);
    ImageTop = kFlashBytes - 1;
    Connect(std::string(m.name).c_str());
    const FlashResult result = ProgramFlash(UploadProfile(quiet, quiet, {}));
    const auto& flash = host.board().Flash();
    const bool isNew = std::equal(flash.begin(), flash.end(), FlashImage.begin());
    const bool isOld = std::equal(flash.begin(), flash.end(), old.begin());
    const bool native = &m == &adapter::NativeModel();
    EXPECT_EQ(result.ok(), native) << static_cast<int>(result.failure);
    EXPECT_EQ(isNew, native);
    EXPECT_EQ(isOld, !native);
    // Every USB model is too slow for the board, and the run says so before it erases; a
    // device that refuses the break is named for that, which no speed would mend.
    if (m.breaks == adapter::BreakHandling::kRefused) {
      EXPECT_EQ(result.failure, FlashFailure::LineCallsRefused);
      EXPECT_EQ(result.lineCallError, "Operation not supported");
    } else if (!native) {
      EXPECT_EQ(result.failure, FlashFailure::PortUnfit);
    }
    PortClose();
    host.ToolConnected(false);
  }
}

// The same models with the board's RES held: at GND (the bootloader's wire), or by a C1 ten
// times the usual (a 10 ms hold), with no option on the tool. Every model whose break is driven
// programs the chip exactly, the run having found RES held and, through the models whose CTS
// comes from status reports, read each answer bit fresh (their period measured at 4 ms, the
// models', and a frame more); the faked and the refused break are still refused for what they
// are, with the old program kept. Never "no board".
TEST_F(AdapterBoardTest, WithResHeldEveryModelWhoseBreakIsDrivenProgramsTheChip) {
  std::vector<std::uint8_t> old(kFlashBytes, sim::Attiny13Chip::kErased);
  for (std::size_t i = 0; i < 3 * 32; ++i) old[i] = static_cast<std::uint8_t>(i * 5 + 1);
  Quiet quiet;
  for (const bool atGround : {true, false}) {
    for (const adapter::Model& m : adapter::Models()) {
      SCOPED_TRACE(std::string(m.name) + (atGround ? ", RES at GND" : ", a 10 ms hold"));
      host.LoadFlash(old);
      host.SetResHeld(atGround);
      host.SetResetHoldMs(atGround ? sim::ResetCircuit::kReleaseAfterDtrOffMs : 10);
      FlashImage.fill(0xFF);
      for (std::size_t i = 0; i < 3 * 32; ++i)
        FlashImage[i] = static_cast<std::uint8_t>(i * 37 + 11);
      ImageTop = 3 * 32 - 1;
      Connect(std::string(m.name).c_str());
      const FlashResult result = ProgramFlash(UploadProfile(quiet, quiet, {}));
      const auto& flash = host.board().Flash();
      const bool isNew = std::equal(flash.begin(), flash.end(), FlashImage.begin());
      const bool isOld = std::equal(flash.begin(), flash.end(), old.begin());
      const bool driven = m.breaks == adapter::BreakHandling::kDriven;
      EXPECT_EQ(result.ok(), driven) << static_cast<int>(result.failure);
      EXPECT_EQ(isNew, driven);
      EXPECT_EQ(isOld, !driven);
      EXPECT_NE(result.failure, FlashFailure::NoEcho);
      const bool native = &m == &adapter::NativeModel();
      if (driven && !native) {
        EXPECT_TRUE(result.port.slowPort);
        EXPECT_TRUE(result.port.resHeld);
        EXPECT_EQ(result.port.atGround, atGround);
        const bool reports = m.cts == adapter::CtsReport::kStatusReport;
        EXPECT_EQ(result.port.ctsFromReports, reports);
        if (reports) {
          EXPECT_GE(result.port.reportPeriodMs, 4.0);
          EXPECT_LE(result.port.reportPeriodMs, 5.0);
        }
      }
      if (m.breaks == adapter::BreakHandling::kRefused) {
        EXPECT_EQ(result.failure, FlashFailure::LineCallsRefused);
      }
      if (m.breaks == adapter::BreakHandling::kFaked) {
        EXPECT_EQ(result.failure, FlashFailure::PortUnfit);
        EXPECT_EQ(result.port.fault, PortFault::FakedBreak);
      }
      PortClose();
      host.ToolConnected(false);
    }
  }
}

}  // namespace
}  // namespace quobin::board
