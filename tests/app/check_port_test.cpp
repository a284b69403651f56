// quobin-flash --check-port in the process, on the virtual clock, through ports modelled on the
// adapters people own: its verdict is what an upload through the same port then does, and
// what it prints names the adapter and the reason.
#include "app/flash/check_port.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/flash/options.h"
#include "app/flash/texts.h"
#include "hex/hex_image.h"
#include "isp/exchange.h"
#include "isp/flash_result.h"
#include "isp/profiles.h"
#include "isp/sessions.h"
#include "link/adapter_device.h"
#include "link/adapter_model.h"
#include "serial/port.h"
#include "sim/sim_board.h"
#include "tests/support/module_state.h"
#include "tests/support/slow_port.h"

namespace quobin::flash {
namespace {

using quobin::testing::SlowPort;
using quobin::testing::SlowPortModel;

// Sinks that drop what they are given. The profiles cannot be made without them, and these tests
// judge an upload by its FlashResult alone.
struct Quiet : StatusSink, ProgressSink {
  void ShowStatus(const std::string&) override {}
  void SetMaximum(int) override {}
  void SetPosition(int) override {}
};

// Each open goes through the resolver set in SetUp and gets a new device chain around the one
// board and the one model. What an upload leaves in the chip is therefore still there at the next
// open, and a test changes the port's speed through `model` before it opens the port.
class CheckPortTest : public quobin::testing::ModuleStateTest {
 protected:
  void SetUp() override {
    ModuleStateTest::SetUp();
    board = std::make_shared<sim::Board>();
    // The name asked for is ignored. The lambda reads `board` and `model` through the fixture when
    // a port is opened, not when it is set here.
    SetDeviceResolver([this](const std::string&) -> std::unique_ptr<SerialDevice> {
      return std::make_unique<SlowPort>(std::make_unique<sim::SimBoard>(board), model);
    });
    // ProgramFlash is handed a profile and no image, so the image has to be loaded before a test
    // calls Upload. A failed ASSERT in SetUp keeps the test body from running.
    ASSERT_TRUE(LoadHexFile(std::string(QUOBIN_FIXTURES_DIR) + "/counter.hex"));
  }

  // Opens and closes the port itself, so that an Upload after it starts from its own open; the
  // SimBoard drops DTR, RTS and the break in between.
  PortCheck Measure() {
    PortOpenDefault(1, RtsAfterOpen::kOff);  // as quobin-flash opens the port to check it
    const PortCheck c = MeasurePort(kBoardResetHoldMs);
    PortClose();
    return c;
  }

  enum class How { Upload, Fast, ClockFirst };
  // Opens with the default RTS handling, unlike Measure. `quiet` is declared before the profile
  // made from it and stays alive until ProgramFlash has returned.
  FlashResult Upload(How how) {
    PortOpenDefault(1);
    Quiet quiet;
    FlashProfile profile =
        how == How::Fast ? FastProfile(quiet, quiet, {}) : UploadProfile(quiet, quiet, {});
    // Only the bit order differs from the upload profile; all else stays as UploadProfile made it.
    if (how == How::ClockFirst) profile.order = BitOrder::ClockFirst;
    const FlashResult r = ProgramFlash(profile);
    PortClose();
    return r;
  }

  std::shared_ptr<sim::Board> board;
  std::shared_ptr<SlowPortModel> model = std::make_shared<SlowPortModel>();
};

TEST_F(CheckPortTest, TheVerdictIsWhatTheUploadThenDoes) {
  const struct {
    const char* name;
    double lineCallMs, ctsCallMs;
    bool fakedBreak;
    PortVerdict verdict;
  } cases[] = {
      {"native", 0.005, 0.005, false, PortVerdict::CanProgram},
      {"high-speed, fast calls", 0.15, 0.15, false, PortVerdict::SlowPort},
      {"high-speed", 0.25, 0.25, false, PortVerdict::OnlyClockFirst},
      {"slow high-speed", 0.4, 0.4, false, PortVerdict::WithResHeld},
      {"full-speed", 1.0, 1.0, false, PortVerdict::WithResHeld},
      {"status-report CTS", 0.8, 0.0, false, PortVerdict::WithResHeld},
      {"faked break", 0.005, 0.005, true, PortVerdict::Cannot},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    model->lineCallMs = c.lineCallMs;
    model->ctsCallMs = c.ctsCallMs;
    model->fakedBreak = c.fakedBreak;
    const PortVerdict verdict = VerdictOf(Measure(), {});
    EXPECT_EQ(verdict, c.verdict);
    const FlashResult upload = Upload(How::Upload);
    const FlashResult fast = Upload(How::Fast);
    const FlashResult clockFirst = Upload(How::ClockFirst);
    // The slow-port profile, which a run takes by itself, lands for every profile.
    const bool asItIs = verdict == PortVerdict::CanProgram || verdict == PortVerdict::SlowPort;
    EXPECT_EQ(upload.ok(), asItIs) << int(upload.failure);
    EXPECT_EQ(fast.ok(), asItIs) << int(fast.failure);
    EXPECT_EQ(clockFirst.ok(), asItIs || verdict == PortVerdict::OnlyClockFirst)
        << int(clockFirst.failure);
    for (const FlashResult* r : {&upload, &fast, &clockFirst}) {
      if (!r->ok()) {
        EXPECT_EQ(r->failure, FlashFailure::PortUnfit);
      }
    }
    // With RES held at GND, every port but the one that cannot programs the board, in every
    // profile, and the run says RES was held where its stretches passed the hold.
    board->SetResHeldToGround(true, ClockMs());
    for (const How how : {How::Upload, How::Fast, How::ClockFirst}) {
      const FlashResult held = Upload(how);
      EXPECT_EQ(held.ok(), verdict != PortVerdict::Cannot) << int(held.failure);
      if (verdict == PortVerdict::WithResHeld) {
        EXPECT_TRUE(held.port.resHeld);
        EXPECT_TRUE(held.port.atGround);
      }
    }
    board->SetResHeldToGround(false, ClockMs());
  }
}

TEST_F(CheckPortTest, TheFakedBreakIsMeasuredAndNamed) {
  model->fakedBreak = true;
  const PortCheck c = Measure();
  EXPECT_NEAR(c.breakLastedMs, testing::kFakedBreakCallBackMs, 0.1);
  EXPECT_EQ(c.upload.fault, PortFault::FakedBreak);
  // The break is timed only by its probes, not a hundred and fifty quarter seconds more.
  EXPECT_EQ(c.breakCalls, kJudgedSamples);
}

TEST_F(CheckPortTest, ItsReportNamesTheVerdictAndHonoursTheResetHold) {
  model->lineCallMs = model->ctsCallMs = 0.25;
  Options o;
  o.port = "/nowhere/ttyUSB9";  // a path that leads to no tty: the adapter is not known
  const struct {
    double resetHoldMs;
    int exit;
    const char* says;
  } cases[] = {
      {0.7, kExitFailed,
       "verdict: can program the board only with RES held at GND (a wire, as for the "
       "bootloader) or C1 of at least 0.68 \u00b5F, 1 KB in about "},
      {kBoardResetHoldMs, kExitProgrammed,
       "verdict: too slow for the upload profile but fine with --clock-first (0.80"},
      {1.3, kExitProgrammed,
       "verdict: can program the board with the slow-port profile, which a run takes by itself "
       "(its 1 bits keep DTR off 1.2"},
      {2, kExitProgrammed, "verdict: can program the board\n"},
  };
  for (const auto& c : cases) {
    o.resetHoldMs = c.resetHoldMs;
    PortOpenDefault(1, RtsAfterOpen::kOff);
    ::testing::internal::CaptureStdout();
    const int code = CheckPort(o, QUOBIN_SOURCE_DIR "/no-such-sysfs");
    const std::string out = ::testing::internal::GetCapturedStdout();
    PortClose();
    EXPECT_EQ(code, c.exit) << out;
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
    // Linux names the tty by its own name, Windows by what it was given.
    EXPECT_NE(out.find("ttyUSB9, the system names no driver\n"), std::string::npos) << out;
  }
}

// A device that takes DTR and refuses the break (the cdc-acm model: a USB CDC device that
// announces no break) cannot program the board at any speed: the verdict says so, and an upload
// through it ends with the refusal, nothing erased.
TEST_F(CheckPortTest, ADeviceThatRefusesTheBreakCannotProgramTheBoard) {
  const adapter::Model* cdc = adapter::FindModel("cdc-acm");
  // Stops here if the model is missing, since the resolver below dereferences the pointer at each
  // open.
  ASSERT_NE(cdc, nullptr);
  // Replaces the fixture's resolver for both the check and the upload. SlowPort is no longer in
  // the chain, so the call times in `model` play no part; the board is still the fixture's.
  SetDeviceResolver([this, cdc](const std::string&) -> std::unique_ptr<SerialDevice> {
    return BehindAdapter(*cdc, 1, std::make_unique<sim::SimBoard>(board));
  });
  Options o;
  o.port = "/nowhere/ttyACM9";
  PortOpenDefault(1, RtsAfterOpen::kOff);
  ::testing::internal::CaptureStdout();
  const int code = CheckPort(o, QUOBIN_SOURCE_DIR "/no-such-sysfs");
  const std::string out = ::testing::internal::GetCapturedStdout();
  PortClose();
  EXPECT_EQ(code, kExitFailed) << out;
  EXPECT_NE(out.find("verdict: cannot: the port's device refused a modem-line call (Operation "
                     "not supported)"),
            std::string::npos)
      << out;
  const FlashResult r = Upload(How::Upload);
  // A refused call has a failure of its own, apart from PortUnfit, which stands for a port that
  // was measured and found unfit.
  EXPECT_EQ(r.failure, FlashFailure::LineCallsRefused);
  EXPECT_EQ(r.pagesWritten, 0);
  EXPECT_TRUE(board->Violations().empty());
}

// Empty fields leave out their part of the sentence: ttyS4 has only a name and a driver, so no USB
// id, product or serial number is printed. The maker comes before the product in the text, though
// it is the last field.
TEST(AdapterText, SaysWhatTheSystemTold) {
  platform::AdapterInfo ftdi{"ttyUSB0",  "ftdi_sio",        "0403:6001",
                             "A50285BI", "FT232R USB UART", "FTDI"};
  EXPECT_EQ(AdapterText(ftdi),
            "ttyUSB0, driver ftdi_sio, USB 0403:6001 (FTDI FT232R USB UART), serial number "
            "A50285BI");
  EXPECT_EQ(AdapterText({"ttyS4", "serial", "", "", "", ""}), "ttyS4, driver serial");
  // A CDC device reports CTS on whatever the line does: no verdict of timing helps it.
  PortCheck good;
  // The same untouched PortCheck is judged twice, and only the adapter differs, so the driver's
  // name alone turns the second verdict.
  EXPECT_EQ(VerdictOf(good, ftdi), PortVerdict::CanProgram);
  EXPECT_EQ(VerdictOf(good, {"ttyACM0", "cdc_acm", "2341:0043", "", "", ""}), PortVerdict::Cannot);
}

TEST(Cause, NamesThePortsFault) {
  FlashResult r;
  r.failure = FlashFailure::PortUnfit;
  r.port.fault = PortFault::TooSlow;
  r.port.times.pulseDtrOffMs = 1.2;
  r.port.times.pulseCallMs = 1.0;
  // With what helps: the C1 for the stretch and a machine's stop on top (1.2 + 5 ms: 0.68 uF).
  EXPECT_EQ(Cause(r, Mode::Upload, nullptr),
            "the port is too slow for the board: a pulse of the reset trains kept DTR off 1.2 ms "
            "(its DTR call took about 1.0 ms); the board lets RES go after about 1 ms and the "
            "chip did not answer; what helps: hold RES at GND with a wire, as for the bootloader "
            "(\"RES - GND\"; the program starts once it is removed), or fit a larger C1 (at "
            "least 0.68 \u00b5F in place of 100 nF, which holds RES about 7 ms), or use a native "
            "serial port or an FTDI cable in bit-bang mode (--bitbang); nothing was erased");
  // Found while entering programming mode again after a stop: something was erased by then.
  r.duringRecovery = true;
  r.failedAt = RunStep::Page(3);
  EXPECT_EQ(Cause(r, Mode::Upload, nullptr)
                .find("the chip left programming mode after page 3, "
                      "and entering it again failed: the port is "
                      "too slow for the board"),
            0u);
  EXPECT_EQ(Cause(r, Mode::Upload, nullptr).find("nothing was erased"), std::string::npos);

  FlashResult faked;
  faked.failure = FlashFailure::PortUnfit;
  faked.port.fault = PortFault::FakedBreak;
  faked.port.times.breakOverrunMs = 238.5;
  EXPECT_EQ(Cause(faked, Mode::Read, nullptr)
                .find("the port fakes the break: a break lasted 238.5 ms longer than asked"),
            0u);

  FlashResult still;
  still.failure = FlashFailure::NoEcho;
  still.echo = 0xFF;
  still.port.ctsStill = true;
  still.port.ctsLevel = true;
  EXPECT_EQ(Cause(still, Mode::Upload, nullptr),
            "no echo from the chip: CTS never changed through Programming Enable (it stayed on): "
            "an adapter that does not pass CTS, or no board on the port, no supply, or RES not "
            "held low");
}

// An EEPROM session's causes name the byte being written or the reading, never a page.
TEST(Cause, AnEepromSessionNamesTheByteOrTheReading) {
  struct Case {
    FlashFailure failure;
    RunStep at;
    bool duringRecovery;
    std::string want;
  };
  // The count is one more than the recoveries allowed, as the loss that ends the session is
  // counted too. It is built from the constants, so the texts follow a change to them.
  const std::string byteTimes = std::to_string(kEepromByteRecoveries + 1);
  const std::string readTimes = std::to_string(kReadRecoveries + 1);
  const Case cases[] = {
      {FlashFailure::LostMidRun, RunStep::EepromByte(0x14), true,
       "the chip left programming mode at EEPROM byte 0x14 " + byteTimes + " times"},
      {FlashFailure::LostAtEnd, RunStep::EepromRead(), true,
       "the chip left programming mode at the reading " + readTimes + " times"},
      {FlashFailure::NoEcho, RunStep::EepromByte(0x14), true,
       "the chip left programming mode at EEPROM byte 0x14, and entering it again failed: no "
       "echo from the chip (CTS stayed off): no board on the port, no supply, or RES not held "
       "low"},
      {FlashFailure::EepromMismatch, RunStep::EepromByte(4), false,
       "EEPROM byte 0x04 reads back 0x00, 0x34 was written"},
  };
  // Every row gets the same echo, written and read values, and the whole text is compared. A cause
  // that has no use for them, such as a loss at a byte, must not mention them.
  for (const Case& c : cases) {
    EepromResult r;
    r.failure = c.failure;
    r.failedAt = c.at;
    r.duringRecovery = c.duringRecovery;
    r.echo = 0;
    r.written = 0x34;
    r.read = 0x00;
    EXPECT_EQ(EepromCause(r), c.want);
  }
}

}  // namespace
}  // namespace quobin::flash
