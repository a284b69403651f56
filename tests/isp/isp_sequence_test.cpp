// The programming sequence against the recording device and the simulated chip.
#include "isp/board_sequences.h"
#include "isp/exchange.h"
#include "isp/flash_result.h"
#include "isp/profiles.h"
#include "isp/sessions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "hex/hex_image.h"
#include "serial/clock.h"
#include "serial/port.h"
#include "serial/recording_device.h"
#include "sim/sim_board.h"
#include "tests/support/module_state.h"

#include "tests/isp/isp_fixture.h"

namespace quobin {
namespace {

// --- The sequence ---

// A DTR pulse of the sequence's trains: on for 0.2 ms, then off for 0.2 ms.
constexpr double kPulseHalf = 0.2;
// The virtual clock's step: the waits end at the first reading past their time.
constexpr double kClockSlack = 0.01;
// A gap the tokens show as a pause ("w10").
constexpr double kPauseShownMs = 1.0;

// Turns the log into tokens: "xAC" for an exchanged byte, "P31" for a train of DTR pulses,
// "w400" for a pause of at least a millisecond, the other line calls as "rts:1", and the
// sinks' calls where they happened. A pulse counts only with both halves 0.2 ms long: one
// that is cut short (or stretched) shows as its line calls, "dtr:1 dtr:0".
class SequenceLog : public StatusSink, public ProgressSink {
 public:
  explicit SequenceLog(RecordingBoard& board) : board_(board) {}
  void ShowStatus(const std::string& text) override { Mark("status:'" + text + "'"); }
  void SetMaximum(int m) override { Mark("max:" + std::to_string(m)); }
  void SetPosition(int p) override { Mark("pos:" + std::to_string(p)); }
  void Mark(const std::string& token) { marks_.emplace_back(board_.events.size(), token); }

  std::string Tokens() const {
    const auto& ev = board_.events;
    std::vector<std::string> out;
    std::size_t mark = 0;
    int bits = 0, byte = 0, pulses = 0;
    double lastEnd = ev.empty() ? 0 : ev.front().timeMs;
    auto flushPulses = [&] {
      if (pulses) out.push_back("P" + std::to_string(pulses));
      pulses = 0;
    };
    auto pause = [&](double t) {
      if (t - lastEnd >= kPauseShownMs) {
        flushPulses();
        out.push_back("w" + std::to_string(static_cast<int>(t - lastEnd + 0.5)));
      }
    };
    auto is = [&](std::size_t i, LineOp op, long v) {
      return i < ev.size() && ev[i].op == op && (v < 0 || ev[i].value == v);
    };
    for (std::size_t i = 0; i < ev.size();) {
      for (; mark < marks_.size() && marks_[mark].first <= i; ++mark) {
        flushPulses();
        out.push_back(marks_[mark].second);
      }
      pause(ev[i].timeMs);
      // A bit: its data on DTR, the break released and set again, DTR back on, and the CTS
      // reading at the end of the released phase or after DTR is back on.
      const bool endOfClock =
          is(i + 2, LineOp::Cts, -1) && is(i + 3, LineOp::Txd, 1) && is(i + 4, LineOp::Dtr, 1);
      const bool dtrOn =
          is(i + 2, LineOp::Txd, 1) && is(i + 3, LineOp::Dtr, 1) && is(i + 4, LineOp::Cts, -1);
      if (is(i, LineOp::Dtr, -1) && is(i + 1, LineOp::Txd, 0) && (endOfClock || dtrOn)) {
        flushPulses();
        byte = byte * 2 + (ev[i].value ? 0 : 1);
        if (++bits == 8) {
          char hex[16];
          std::snprintf(hex, sizeof hex, "x%02X", static_cast<unsigned>(byte & 0xFF));
          out.push_back(hex);
          bits = byte = 0;
        }
        lastEnd = ev[i + 4].timeMs;
        i += 5;
      } else if (is(i, LineOp::Dtr, 1) && is(i + 1, LineOp::Dtr, 0) &&
                 IsPulse(ev[i + 1].timeMs - ev[i].timeMs,
                         (i + 2 < ev.size() ? ev[i + 2].timeMs : ClockMs()) - ev[i + 1].timeMs)) {
        ++pulses;
        lastEnd = ev[i + 1].timeMs;
        i += 2;
      } else {
        flushPulses();
        out.push_back(std::string(LineOpName(ev[i].op)) +
                      (ev[i].op == LineOp::Purge ? "" : ":" + std::to_string(ev[i].value)));
        lastEnd = ev[i].timeMs;
        ++i;
      }
    }
    flushPulses();
    for (; mark < marks_.size(); ++mark) out.push_back(marks_[mark].second);
    std::ostringstream s;
    for (std::size_t k = 0; k < out.size(); ++k) s << (k ? " " : "") << out[k];
    return s.str();
  }

 private:
  RecordingBoard& board_;
  std::vector<std::pair<std::size_t, std::string>> marks_;

  // DTR on for 0.2 ms, then off for 0.2 ms. An off half that runs into a pause of its own (a
  // millisecond or more, shown as "w" after the train) only has to last 0.2 ms.
  static bool IsPulse(double on, double off) {
    const auto half = [](double ms) { return ms >= kPulseHalf && ms < kPulseHalf + kClockSlack; };
    return half(on) && (off >= kPauseShownMs ? true : half(off));
  }
};

// The sequence against the simulated chip, with every line call logged: the chip's answers
// (the echo, its signature) come from its model.
class IspChipTest : public testing::ModuleStateTest {
 protected:
  void SetUp() override {
    ModuleStateTest::SetUp();
    log = std::make_shared<RecordingBoard>();
    chip = std::make_shared<sim::Board>();
    SetDeviceResolver([this](const std::string&) -> std::unique_ptr<SerialDevice> {
      return std::make_unique<RecordingTap>(std::make_unique<sim::SimBoard>(chip), log);
    });
    ASSERT_EQ(PortOpen("COM1:9600,N,8,1"), 1);
    PortSetRts(1);
    log->ClearLog();
  }
  // The bootloader's set-up: RES tied to ground by hand.
  void HoldRes() { chip->SetResHeldToGround(true, ClockMs()); }
  void ExpectNoViolation() const {
    for (const auto& v : chip->Violations()) ADD_FAILURE() << v.timeMs << " ms: " << v.text;
  }
  std::shared_ptr<RecordingBoard> log;
  std::shared_ptr<sim::Board> chip;
};

constexpr const char* kSignatureReads = "x30 x00 x00 x00 x30 x00 x01 x00 x30 x00 x02 x00";

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Each pulse of a train holds DTR on for 0.2 ms and off for 0.2 ms, and DTR is off after it.
TEST_F(IspTest, PulseTrainsAreOfHalvesOfPointTwoMs) {
  for (int count : {1, 3, 31}) {
    SCOPED_TRACE(count);
    board->ClearLog();
    PulseDtr(count);
    const double end = ClockMs();
    const auto& ev = board->events;
    ASSERT_EQ(ev.size(), 2u * static_cast<std::size_t>(count));
    for (std::size_t k = 0; k < ev.size(); k += 2) {
      EXPECT_EQ(ev[k].op, LineOp::Dtr);
      EXPECT_EQ(ev[k].value, 1);
      EXPECT_EQ(ev[k + 1].value, 0);
      const double on = ev[k + 1].timeMs - ev[k].timeMs;
      const double off = (k + 2 < ev.size() ? ev[k + 2].timeMs : end) - ev[k + 1].timeMs;
      EXPECT_GE(on, kPulseHalf) << "pulse " << k / 2;
      EXPECT_LT(on, kPulseHalf + kClockSlack) << "pulse " << k / 2;
      EXPECT_GE(off, kPulseHalf) << "pulse " << k / 2;
      EXPECT_LT(off, kPulseHalf + kClockSlack) << "pulse " << k / 2;
    }
    EXPECT_FALSE(board->dtr);
  }
}

TEST_F(IspChipTest, UploadOfAnEmptyImageRestartsEnablesChecksTheChipAndErases) {
  SequenceLog seq(*log);
  std::vector<bool> realtimeAtMessages;
  auto profile = UploadProfile(seq, seq, [&] {
    seq.Mark("msg");
    realtimeAtMessages.push_back(PriorityIsRealtime());
  });
  const FlashResult result = ProgramFlash(profile);
  EXPECT_TRUE(result);
  // T4 and T5 run back to back with nothing between them: one train of 31 + 201 pulses. The
  // signature is read before the erase and, as the last check, after it.
  EXPECT_EQ(seq.Tokens(),
            std::string("msg purge rts:0 w400 txd:1 w10 rts:1 dtr:1 w100 txd:0 txd:0 dtr:0 rts:1 "
                        "P51 w10 P151 dtr:1 xAC x53 x00 status:'  ........  ' msg x00 P31 dtr:1 ") +
                kSignatureReads + " xAC x80 x00 x00 P232 dtr:1 max:0 " + kSignatureReads +
                " txd:0 dtr:0 rts:0 P31 status:'   ok' txd:0 dtr:0 rts:1 pos:0");
  EXPECT_EQ(realtimeAtMessages, (std::vector<bool>{false, true}));
  EXPECT_FALSE(PriorityIsRealtime());
  EXPECT_EQ(result.signature, kAttiny13Signature);
  ExpectNoViolation();
}

TEST_F(IspChipTest, BootloaderProfileSkipsTheRestartAndUsesItsTrains) {
  HoldRes();
  SequenceLog seq(*log);
  EXPECT_TRUE(ProgramFlash(BootloaderProfile(seq, seq, {})));
  EXPECT_EQ(seq.Tokens(), std::string("txd:0 dtr:0 rts:1 P21 w10 P151 dtr:1 xAC x53 x00 "
                                      "status:'  ........  ' x00 P41 dtr:1 ") +
                              kSignatureReads + " xAC x80 x00 x00 P132 dtr:1 max:0 " +
                              kSignatureReads +
                              " txd:0 dtr:0 rts:0 P51 status:'   ok' txd:0 dtr:0 rts:1 pos:0");
  ExpectNoViolation();
}

TEST_F(IspChipTest, PagesCarryTheImageAndErasedBytesBeyondItEachFollowedByACheck) {
  HoldRes();
  SequenceLog seq(*log);
  FlashImage.fill(0xFF);
  FlashImage[0] = 0x11;
  FlashImage[1] = 0x22;
  FlashImage[0x20] = 0x33;  // the first byte of page 1
  ImageTop = 0x20;
  EXPECT_TRUE(ProgramFlash(BootloaderProfile(seq, seq, {})));

  std::string pages = "P132 dtr:1 max:2 x30 x00 x00 x00 ";
  for (int p = 0; p < 2; ++p) {
    for (int w = 0; w < 16; ++w) {
      char buf[64];
      const int low = p == 0 && w == 0 ? 0x11 : p == 1 && w == 0 ? 0x33 : 0xFF;
      const int high = p == 0 && w == 0 ? 0x22 : 0xFF;
      std::snprintf(buf, sizeof buf, "x40 x00 x%02X x%02X x48 x00 x%02X x%02X ", w, low, w, high);
      pages += buf;
    }
    // After the page's pulse train DTR goes on before the progress moves.
    pages += p == 0 ? "x4C x00 x00 x00 P51 dtr:1 pos:1 purge x30 x00 x00 x00 "
                    : "x4C x00 x10 x00 P51 dtr:1 pos:2 purge ";
  }
  const std::string tokens = seq.Tokens();
  EXPECT_NE(tokens.find(pages + kSignatureReads + " txd:0 dtr:0 rts:0 P51 status:'   ok'"),
            std::string::npos)
      << tokens;
  EXPECT_EQ(chip->Flash()[0x00], 0x11);
  EXPECT_EQ(chip->Flash()[0x01], 0x22);
  EXPECT_EQ(chip->Flash()[0x20], 0x33);
  ExpectNoViolation();
}

TEST_F(IspChipTest, ImageTopAtTheEndOfTheImageSendsErasedBytesPastIt) {
  HoldRes();
  SequenceLog seq(*log);
  FlashImage.fill(0x00);
  ImageTop = 5000;  // page 156 covers 4992 to 5023; the image ends at 5000
  EXPECT_TRUE(ProgramFlash(BootloaderProfile(seq, seq, {})));
  const std::string tokens = seq.Tokens();
  // Word 4 of the last page: 5000 is in the image, 5001 is not.
  EXPECT_NE(tokens.find("x40 x00 x04 x00 x48 x00 x04 xFF x40 x00 x05 xFF x48 x00 x05 xFF"),
            std::string::npos);
  EXPECT_NE(tokens.find("x4C x09 xC0 x00 P51 dtr:1 pos:157"), std::string::npos);
}

TEST_F(IspChipTest, AnotherChipInTheSocketIsNeitherErasedNorWritten) {
  HoldRes();
  chip->SetSignature({0x1E, 0x91, 0x0A});  // an ATtiny2313
  std::vector<std::uint8_t> program(1024, 0x5A);
  chip->SetFlash(program.data(), program.size());
  SequenceLog seq(*log);
  FlashImage.fill(0x00);
  ImageTop = 0x3FF;
  const FlashResult result = ProgramFlash(BootloaderProfile(seq, seq, {}));
  EXPECT_EQ(result.failure, FlashFailure::WrongSignature);
  EXPECT_EQ(result.signature, (ChipSignature{0x1E, 0x91, 0x0A}));
  const std::string tokens = seq.Tokens();
  EXPECT_NE(tokens.find(std::string(kSignatureReads) + " txd:0 dtr:0 rts:0 P51 status:'   Fehler'"),
            std::string::npos)
      << tokens;
  EXPECT_EQ(tokens.find("x80"), std::string::npos) << "no Chip Erase";
  EXPECT_EQ(tokens.find("x4C"), std::string::npos) << "no page written";
  EXPECT_EQ(Count(tokens, kSignatureReads), 2u) << "read twice: the same wrong answer";
  EXPECT_TRUE(std::all_of(chip->Flash().begin(), chip->Flash().end(),
                          [](std::uint8_t b) { return b == 0x5A; }));
}

TEST_F(IspChipTest, NoWindowWorkRunsWhileDtrIsOff) {
  // Whatever of the window runs while the chip is in programming mode (from the busy text to
  // the last status) finds DTR on, or the board without supply, so however long it takes,
  // RES stays held.
  struct Probe : StatusSink, ProgressSink {
    RecordingBoard* lines = nullptr;
    bool programming = false;
    int calls = 0, unsafe = 0;
    void Check() {
      ++calls;
      if (programming && !lines->dtr && lines->rts) ++unsafe;
    }
    void ShowStatus(const std::string& text) override {
      Check();
      programming = text == kStatusBusy;
    }
    void SetMaximum(int) override { Check(); }
    void SetPosition(int) override { Check(); }
  } probe;
  probe.lines = log.get();
  FlashImage.fill(0x3C);
  ImageTop = 5 * kPageBytes - 1;
  const FlashResult result = ProgramFlash(UploadProfile(probe, probe, [&] { probe.Check(); }));
  EXPECT_TRUE(result);
  EXPECT_EQ(probe.calls, 1 + 2 + 1 + 5 + 2);  // message, busy+message, max, 5 pages, ok, 0
  EXPECT_EQ(probe.unsafe, 0);
}

TEST_F(IspChipTest, DtrIsOffNoLongerThanADataWindowExceptTheResetGap) {
  FlashImage.fill(0xFF);  // all 1 bits: the longest DTR-off windows of the exchange
  ImageTop = 3 * kPageBytes - 1;
  SequenceLog seq(*log);
  EXPECT_TRUE(ProgramFlash(UploadProfile(seq, seq, {})));
  // From the first pulse train to the end of the last page's checks.
  const auto& ev = log->events;
  std::size_t first = 0;
  while (first < ev.size() && !(ev[first].op == LineOp::Dtr && ev[first].value == 1 && first > 0 &&
                                ev[first - 1].op == LineOp::Rts))
    ++first;
  std::size_t last = ev.size();
  while (last > 0 && !(ev[last - 1].op == LineOp::Rts && ev[last - 1].value == 0)) --last;
  ASSERT_LT(first, last);
  // A 1 bit's data window of three phases; a train's last off half ends with DTR on before
  // the next bit. The line calls of the virtual clock take a few microseconds.
  const double longest = 3 * kIspPhaseMs + 0.05;
  int gaps = 0;
  double offSince = -1;
  for (std::size_t i = first; i < last; ++i) {
    if (ev[i].op != LineOp::Dtr) continue;
    if (ev[i].value == 0 && offSince < 0) offSince = ev[i].timeMs;
    if (ev[i].value == 1 && offSince >= 0) {
      const double off = ev[i].timeMs - offSince;
      if (off >= kResetPulseGapMs) {
        ++gaps;
      } else {
        EXPECT_LE(off, longest) << "DTR off at " << offSince << " ms";
      }
      offSince = -1;
    }
  }
  EXPECT_EQ(gaps, 1) << "the reset gap between the first two trains";
}

TEST_F(IspChipTest, FastProfileReadsTheLowFuseFirstAndPollsAfterTheEraseAndEachPage) {
  SequenceLog seq(*log);
  FlashImage.fill(0xFF);
  ImageTop = kPageBytes;  // two pages
  const FlashResult result = ProgramFlash(FastProfile(seq, seq, [&] { seq.Mark("msg"); }));
  EXPECT_TRUE(result);
  EXPECT_EQ(result.lowFuse, 0x6A);
  const std::string tokens = seq.Tokens();
  // The restart and reset trains as before; Programming Enable and the signature at 0.15 ms
  // phases; the low fuse, the erase and RDY/BSY polled until ready; each page followed by its
  // polls. No pulse train after the entry but the closing one.
  const std::string polls = "(xF0 x00 x00 x00 )+";
  const std::string loads = "(x40 x00 x[0-9A-F]{2} xFF x48 x00 x[0-9A-F]{2} xFF ){16}";
  const std::regex expected(
      std::string("msg purge rts:0 w400 txd:1 w10 rts:1 dtr:1 w100 txd:0 txd:0 dtr:0 rts:1 "
                  "P51 w10 P151 dtr:1 xAC x53 x00 status:'  ........  ' msg x00 dtr:1 ") +
      kSignatureReads + " x50 x00 x00 x00 xAC x80 x00 x00 " + polls + "dtr:1 max:2 " +
      "x30 x00 x00 x00 " + loads + "x4C x00 x00 x00 " + polls + "dtr:1 pos:1 purge " +
      "x30 x00 x00 x00 " + loads + "x4C x00 x10 x00 " + polls + "dtr:1 pos:2 purge " +
      kSignatureReads + " txd:0 dtr:0 rts:0 P31 status:'   ok' txd:0 dtr:0 rts:1 pos:0");
  EXPECT_TRUE(std::regex_match(tokens, expected)) << tokens;
  ExpectNoViolation();
}

TEST_F(IspChipTest, FastPhasesKeepDtrOffForLessThanTheWindowsPhasesDo) {
  // All 1 bits: the longest DTR-off windows. After the entry (at 0.15 ms phases, DTR off
  // 0.45 ms in a 1 bit) every 1 bit holds DTR off three fast phases, far inside the reset
  // node's millisecond.
  FlashImage.fill(0xFF);
  ImageTop = 3 * kPageBytes - 1;
  for (double phaseMs : {kFastPhaseMs, 0.005}) {
    log->ClearLog();
    SequenceLog seq(*log);
    ASSERT_TRUE(ProgramFlash(FastProfile(seq, seq, {}, phaseMs)));
    const auto& ev = log->events;
    ASSERT_NE(seq.Tokens().find(std::string(kSignatureReads) + " x50 x00 x00 x00 xAC x80"),
              std::string::npos);
    // The fast part begins after the entry's five instructions (Programming Enable, the
    // signature, the low fuse): 160 bits, one CTS sample each.
    constexpr int kEntryBits = 8 * 4 * (1 + 3 + 1);
    std::size_t from = 0;
    for (int samples = 0; from < ev.size() && samples < kEntryBits; ++from)
      samples += ev[from].op == LineOp::Cts;
    ASSERT_LT(from, ev.size());
    double offSince = -1, longest = 0;
    for (std::size_t i = from; i < ev.size(); ++i) {
      if (ev[i].op == LineOp::Rts && ev[i].value == 0) break;  // the closing lines-off
      if (ev[i].op != LineOp::Dtr) continue;
      if (ev[i].value == 0 && offSince < 0) offSince = ev[i].timeMs;
      if (ev[i].value == 1 && offSince >= 0) {
        longest = std::max(longest, ev[i].timeMs - offSince);
        offSince = -1;
      }
    }
    // The line calls of the virtual clock take a few microseconds.
    EXPECT_GE(longest, 3 * phaseMs) << phaseMs;
    EXPECT_LE(longest, 3 * phaseMs + 0.02) << phaseMs;
    ExpectNoViolation();
  }
}

TEST_F(IspTest, NoEchoMeansNoEraseNoPagesAndFehler) {
  SequenceLog log(*board);
  board->ctsConstant = true;  // a floating line reads all ones
  FlashImage.fill(0xFF);
  ImageTop = 0x3FF;
  auto profile = UploadProfile(log, log, {});
  const FlashResult result = ProgramFlash(profile);
  EXPECT_EQ(result.failure, FlashFailure::NoEcho);
  EXPECT_EQ(result.echo, 0xFF);
  EXPECT_EQ(result.pagesWritten, 0);
  const std::string tokens = log.Tokens();
  // Programming Enable is tried again after a missing echo (a stop of the machine can cut it),
  // each time after the reset trains, then the run gives up.
  const std::string enable = "P51 w10 P151 dtr:1 xAC x53 x00 ";
  const std::string tail =
      "P51 w10 P151 dtr:1 xAC x53 x00 x00 txd:0 dtr:0 rts:0 P31 "
      "status:'   Fehler' txd:0 dtr:0 rts:1 pos:0";
  ASSERT_GE(tokens.size(), tail.size());
  EXPECT_EQ(tokens.substr(tokens.size() - tail.size()), tail) << tokens;
  std::size_t tries = 0;
  for (std::size_t at = tokens.find(enable); at != std::string::npos;
       at = tokens.find(enable, at + 1))
    ++tries;
  EXPECT_EQ(tries, 1u + kEntryRetries);
  EXPECT_EQ(tokens.find("x80"), std::string::npos);
  EXPECT_EQ(tokens.find("ok"), std::string::npos);
  EXPECT_FALSE(PriorityIsRealtime());
}

TEST_F(IspChipTest, AChipThatReadsAllOnesIsNoChipAfterTwoReadings) {
  // Something echoes 0x53 and then reads all ones both times: no ATtiny13 answered.
  HoldRes();
  chip->SetSignature({0xFF, 0xFF, 0xFF});
  SequenceLog seq(*log);
  ImageTop = 0x3FF;
  const FlashResult result = ProgramFlash(BootloaderProfile(seq, seq, {}));
  EXPECT_EQ(result.failure, FlashFailure::WrongSignature);
  EXPECT_EQ(result.signature, (ChipSignature{0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(seq.Tokens().find("x80"), std::string::npos);
  EXPECT_EQ(Count(seq.Tokens(), kSignatureReads), 2u);
}

TEST_F(IspTest, SecondCallDuringARunReturnsAtOnceAndChangesNothing) {
  SequenceLog log(*board);
  board->ctsConstant = true;
  std::vector<FlashFailure> inner;
  FlashProfile profile = BootloaderProfile(log, log, {});
  profile.processMessages = [&] {
    const std::size_t before = board->events.size();
    inner.push_back(ProgramFlash(profile).failure);
    EXPECT_EQ(board->events.size(), before);
  };
  EXPECT_EQ(ProgramFlash(profile).failure, FlashFailure::NoEcho);
  EXPECT_EQ(inner, (std::vector<FlashFailure>{FlashFailure::AlreadyRunning,
                                              FlashFailure::AlreadyRunning}));
}

TEST_F(IspChipTest, ARunEndedByAThrowingHandlerStillRestoresLinesAndPriority) {
  int calls = 0;
  SequenceLog seq(*log);
  FlashProfile profile = UploadProfile(seq, seq, [&] {
    if (++calls == 2) throw std::runtime_error("window gone");
  });
  EXPECT_THROW(ProgramFlash(profile), std::runtime_error);
  EXPECT_FALSE(PriorityIsRealtime());
  EXPECT_FALSE(log->txdBreak);
  EXPECT_FALSE(log->dtr);
  EXPECT_TRUE(log->rts);
  // The run is over: the next one is not refused as a re-entry.
  profile.processMessages = {};
  EXPECT_TRUE(ProgramFlash(profile));
}

TEST_F(IspChipTest, RunTakesAtLeastTheMandatedWaits) {
  SequenceLog seq(*log);
  FlashImage.fill(0xFF);
  ImageTop = 0x3FF;
  auto profile = UploadProfile(seq, seq, {});
  const double start = ClockMs();
  EXPECT_TRUE(ProgramFlash(profile));
  EXPECT_GE(ClockMs() - start, MandatedWaitMs(profile, 32));
  ExpectNoViolation();
}

}  // namespace
}  // namespace quobin
