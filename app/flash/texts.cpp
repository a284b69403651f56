/*
 * Turns the results of flash, EEPROM and fuse runs into English text, returned as strings; nothing
 * here prints or keeps state between calls. Wording with a TextLanguage argument comes from shared
 * word functions, which get English here, while the rest is put together in place from numbers and
 * fixed phrases. A failed session goes through Cause or EepromCause, and both first collect in
 * Given what only this front end can word. Several functions return an empty string for "nothing
 * to say", so callers test for that before they print or join the text.
 */
#include "app/flash/texts.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "chip/format.h"
#include "isp/chip_text.h"
#include "isp/failure_words.h"
#include "isp/phase.h"
#include "isp/port_words.h"
#include "isp/remedies.h"
#include "isp/words.h"
#include "serial/device_control.h"
#include "serial/platform.h"

namespace quobin::flash {

namespace {

std::string AfterStep(RunStep step) {
  return AfterStepWords(step, TextLanguage::English);
}

// Every mode other than Upload and Read takes the Info wording, so a mode added later lands there
// unless it gets its own branch.
ChipRun RunOf(Mode mode) {
  return mode == Mode::Upload ? ChipRun::Upload
         : mode == Mode::Read ? ChipRun::ReadFlash
                              : ChipRun::Info;
}

// What the console words by its own means: the port as the system reaches it, the system's
// reason for a refused line call.
FrontEndWords Given(const SessionResult& r) {
  FrontEndWords given;
  // The port text is built only for this failure, since PortNotOpen has the platform describe the
  // device; after other failures the field keeps its default.
  if (r.failure == FlashFailure::PortNotOpen) given.portNotOpen = PortNotOpen(r.portOpenFailure);
  given.lineCallReason = r.lineCallError;
  return given;
}

}  // namespace

std::string Seconds(double ms) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f s", ms / 1000.0);
  return buf;
}

std::string Hex2(int value) {
  return HexByteText(value);
}

std::string Hex4(int value) {
  return HexWordText(value);
}

std::string Hex(const ChipSignature& signature) {
  return HexBytesText(signature);
}

std::string ComNameError(const std::string& name) {
  // A number of 0 covers both a bad COM name and a name that is no COM name at all;
  // LooksLikeComName tells them apart, so a path gets no complaint here.
  if (ComPortNumber(name) != 0 || !LooksLikeComName(name)) return {};
  return name + " names no port: give COM1 to COM256, or the path of a serial device (./" + name +
         ")";
}

std::string PortNotOpen(const PortOpenFailure& failure) {
  if (failure.name.empty()) return "no port is open";
  std::string text = failure.name + " is not open: " + platform::DescribeDevice(failure.name);
  // strerror may reuse its buffer on a later call, so its text is copied into a string at once. An
  // error of 0 means the system gave no reason, and the text then ends at the device's
  // description.
  if (failure.error != 0) text += ": " + std::string(std::strerror(failure.error));
  return text;
}

std::string Recovered(const RunRecovery& r) {
  // The start is handled first because the texts below speak of a page or the erase, and neither
  // has been reached yet.
  if (r.step == RunStep::AtStart())
    return "programming mode did not come at the first try; entered again";
  const std::string page = std::to_string(r.step.number);
  const std::string where = "the chip left programming mode " + AfterStep(r.step) + "; ";
  // This comes before the test for the erase step: a restart explains itself by the spoiled page,
  // while a plain recovery only says what was repeated.
  if (r.restarted) {
    return where + "a page write cut short had spoiled page " + page +
           ", so the run began again with the erase";
  }
  return where + (r.step == RunStep::Erase() ? "erased again" : "page " + page + " sent again");
}

std::string Millis(double ms) {
  return MillisText(ms, TextLanguage::English);
}

std::string PortFaultText(const PortReport& port, bool predicted) {
  return PortFaultWords(port, predicted, TextLanguage::English);
}

std::string SlowPortText(const PortReport& port) {
  if (!port.slowPort) return {};
  char hold[32];
  std::snprintf(hold, sizeof hold, "%g ms", port.resetHoldMs);
  std::string text = "the slow-port profile: one line call per change, CTS read only for answers";
  if (port.resHeld) {
    text += "; RES is held: the chip answered through DTR-off stretches of about " +
            Millis(port.slowBitDtrOffMs) + ", longer than the board's hold of about " + hold;
    text += port.atGround ? ", and through a DTR off of " + Millis(kHoldProbeMs) +
                                " (RES at GND, or a C1 of several microfarads)"
                          : " (a larger C1), so the exchange keeps to those stretches";
  }
  // Independent of the held RES above: either clause, both or neither may follow the profile's
  // opening words.
  if (port.ctsFromReports) {
    char period[192];
    std::snprintf(period, sizeof period,
                  "; CTS from the adapter's status reports, every %g ms as measured: each answer "
                  "bit waits for a report newer than its clock edge",
                  port.reportPeriodMs);
    text += period;
  }
  return text;
}

std::string WhileReading(Mode mode, const ReadReport& report) {
  return WhileReadingWords(RunOf(mode), report, TextLanguage::English);
}

// The result can be empty even for a failed run: ProgramBoard in the station worker then falls
// back to the verify's difference, and after that to a general sentence.
std::string Cause(const FlashResult& r, Mode mode, const ReadReport* step) {
  return FlashFailureWords(r, RunOf(mode), step, Given(r), TextLanguage::English);
}

std::string EepromStep(RunStep step) {
  return EepromStepWords(step, TextLanguage::English);
}

// The station worker also passes a result in which only the SessionResult part was filled from an
// upload, the EEPROM fields keeping their defaults.
std::string EepromCause(const EepromResult& r) {
  return EepromFailureWords(r, Given(r), TextLanguage::English);
}

std::string ClockText(std::uint8_t lowFuse) {
  const double hz = ClockHzOfLowFuse(lowFuse);
  char buf[96];
  // No positive frequency means the fuse alone cannot tell the speed. Otherwise 9.6e6 gives "9.6
  // MHz", and 16000 gives "16 kHz (two cycles 125 us)", as 2 / 16000 s is 0.125 ms.
  if (hz <= 0) return "an external clock";
  if (hz >= 1e6) {
    std::snprintf(buf, sizeof buf, "%g MHz", hz / 1e6);
  } else {
    std::snprintf(buf, sizeof buf, "%g kHz (two cycles %g us)", hz / 1e3,
                  TwoCyclesMs(hz) * kUsPerMs);
  }
  return buf;
}

std::string FuseRefusalText(const FusePlan& p) {
  const std::string low = Hex2(p.wanted.lowFuse);
  const std::string high = Hex2(p.wanted.highFuse);
  const std::string lock = Hex2(p.wanted.lockBits);
  // On AVR chips a programmed fuse or lock bit reads 0, so "programs" in these texts means
  // clearing a bit to 0.
  switch (p.refusal) {
    case FuseRefusal::None:
      return {};
    case FuseRefusal::ResetDisabled:
      return "high fuse " + high +
             " programs RSTDISBL (bit 0): the RESET pin would become an I/O pin, and this "
             "board could no longer enter programming mode (only a high-voltage programmer "
             "brings such a chip back)";
    case FuseRefusal::DebugWire:
      return "high fuse " + high +
             " programs DWEN (bit 3): debugWIRE would take the RESET pin, and this board could "
             "no longer enter programming mode";
    // For example 0x68 ends in binary 00 and selects the external clock, while 0x6A ends in 10.
    case FuseRefusal::ExternalClock:
      return "low fuse " + low +
             " sets CKSEL1..0 = 00, an external clock on CLKI (PB3): this board has none, so "
             "the chip would stop and never enter programming mode again";
    case FuseRefusal::SpienChange:
      return "low fuse " + low + " changes SPIEN (bit 7) from " + Hex2(p.old.lowFuse) +
             ": serial programming cannot change that bit, so the request is meaningless "
             "(keep bit 7 at 0, as in 0x6A)";
    // 0xFE programs LB1 alone and 0xFC both bits; 0xFD would program LB2 alone, the case meant
    // here.
    case FuseRefusal::LockReserved:
      return "lock bits " + lock +
             " program LB2 without LB1, a setting the data sheet does not list (0xFE is mode "
             "2, 0xFC mode 3)";
    // For example, 0xFE wanted on a chip holding 0xFC would turn bit 1 from 0 back to 1.
    case FuseRefusal::LockUnprogram:
      return "lock bits " + lock + " would bring back a lock bit the chip has programmed (" +
             Hex2(p.old.lockBits) +
             "): only Chip Erase clears lock bits, as the erase of an upload does";
    case FuseRefusal::FusesLocked:
      return "the chip's lock bits " + Hex2(p.old.lockBits) + " (mode " +
             std::to_string(LockMode(p.old.lockBits)) +
             ") block fuse writes; only Chip Erase clears them: upload a program first (its "
             "erase clears the lock bits), then write the fuses";
  }
  return {};
}

std::string SlowClockText(std::uint8_t lowFuse) {
  // ClockText gives the speed after the fuse's clock divider: 128 kHz divided by 8 reads "16 kHz
  // (two cycles 125 us)", and 125 us still fits in a 150 us phase.
  return "low fuse " + Hex2(lowFuse) + " selects the 128 kHz oscillator: the chip will run at " +
         ClockText(lowFuse) +
         "; the upload's 150 us phases still reach it, and --fast then goes on at 150 us "
         "unless --phase-us asks for another phase";
}

std::string FuseOutcomeText(const FuseWriteStep& step, FuseStage stage) {
  const auto bytes = [](const FuseBytes& b) {
    return "low fuse " + Hex2(b.lowFuse) + ", high fuse " + Hex2(b.highFuse) + ", lock bits " +
           Hex2(b.lockBits);
  };
  switch (step.outcome) {
    case FuseOutcome::NotRun:
    case FuseOutcome::Refused:  // the plan's line said why
      return {};
    case FuseOutcome::ReadsDisagree: {
      // Finds the first reading that differs from reading 0. With A, B, A it stops at 1; with A,
      // A, B it reaches 2, which is shown without a comparison because the outcome already says
      // the readings disagree.
      int i = 1;
      while (i < 2 && step.readings[i] == step.readings[0]) ++i;
      return "cause: the fuse and lock bytes read differently (" + bytes(step.readings[0]) +
             ", then " + bytes(step.readings[i]) +
             "): the chip does not answer steadily; nothing was written";
    }
    case FuseOutcome::Unchanged:
      return stage == FuseStage::Fuses ? "fuses: nothing to change"
                                       : "the chip holds these bytes already: nothing written";
    case FuseOutcome::Written:
      return "written and read back: " + bytes(step.readBack);
    case FuseOutcome::Mismatch:
      return "cause: read back " + bytes(step.readBack) + " after the write, not " +
             bytes(step.plan.wanted);
    case FuseOutcome::BusyTooLong: {
      // The fixed words take 116 of the 127 usable characters, leaving 11 for both numbers;
      // snprintf cuts off what does not fit, so longer wording needs a larger buffer.
      char text[128];
      std::snprintf(text, sizeof text,
                    "cause: the chip still said busy %.1f ms after a fuse or lock write (the "
                    "data sheet's wait is %.1f ms): a worn or faulty part",
                    step.busyMs, kFuseWriteMs);
      return text;
    }
  }
  return {};
}

std::string ReadLockedText(const ReadReport& report) {
  return LockedWords(report.lockBits, LockedAccess::ReadFlash, TextLanguage::English);
}

std::string EepromLockedText(const EepromResult& r) {
  // The step that failed tells which access the lock bits blocked; any kind but an EEPROM byte
  // counts as the reading.
  return LockedWords(r.lockBits,
                     r.failedAt.kind == RunStep::Kind::EepromByte ? LockedAccess::WriteEeprom
                                                                  : LockedAccess::ReadEeprom,
                     TextLanguage::English);
}

std::string Elapsed(double ms, bool sim) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "elapsed: %.3f s%s", ms / 1000.0,
                sim ? " on the simulated board's clock" : "");
  return buf;
}

}  // namespace quobin::flash
