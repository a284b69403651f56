#include "app/flash/texts.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "chip/format.h"
#include "isp/chip_text.h"
#include "isp/port_words.h"
#include "isp/remedies.h"
#include "isp/words.h"
#include "serial/device_control.h"
#include "serial/platform.h"

namespace quobin::flash {

namespace {

std::string AfterStep(RunStep step) {
  return step.kind == RunStep::Kind::Page ? "after page " + std::to_string(step.number)
                                          : "before the first page";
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
  if (ComPortNumber(name) != 0 || !LooksLikeComName(name)) return {};
  return name + " names no port: give COM1 to COM256, or the path of a serial device (./" + name +
         ")";
}

std::string PortNotOpen(const PortOpenFailure& failure) {
  if (failure.name.empty()) return "no port is open";
  std::string text = failure.name + " is not open: " + platform::DescribeDevice(failure.name);
  if (failure.error != 0) text += ": " + std::string(std::strerror(failure.error));
  return text;
}

std::string Recovered(const RunRecovery& r) {
  if (r.step == RunStep::AtStart())
    return "programming mode did not come at the first try; entered again";
  const std::string page = std::to_string(r.step.number);
  const std::string where = "the chip left programming mode " + AfterStep(r.step) + "; ";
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
  if (report.page < 0) return "while the fuse and lock bytes were read";
  return "while page " + std::to_string(report.page) +
         (mode == Mode::Upload ? " was read back" : " was read");
}

// Why programming mode was not entered, for a failure of that (else empty). `nothingErased`:
// the text says that nothing was erased.
std::string EntryCause(const SessionResult& r, bool nothingErased) {
  std::string why;
  switch (r.failure) {
    case FlashFailure::PortNotOpen:
      why = PortNotOpen(r.portOpenFailure);
      break;
    case FlashFailure::LineCallsRefused:
      why = "the port's device refused the modem-line calls (" + r.lineCallError +
            "): it has no DTR, RTS, break and CTS to program a chip with, as a "
            "pseudo-terminal has none and a USB CDC device that announces no break refuses the "
            "break";
      break;
    case FlashFailure::NoEcho: {
      const char* level = r.echo == 0      ? "CTS stayed off"
                          : r.echo == 0xFF ? "CTS stayed on"
                                           : nullptr;
      char garbled[48];
      std::snprintf(garbled, sizeof garbled, "0x%02X came back instead of 0x53",
                    static_cast<unsigned>(r.echo & 0xFF));
      if (r.port.ctsStill) {
        why = std::string(
                  "no echo from the chip: CTS never changed through Programming Enable "
                  "(it stayed ") +
              (r.port.ctsLevel ? "on" : "off") +
              "): an adapter that does not pass CTS, or no board on the port, no supply, or RES "
              "not held low";
        break;
      }
      if (r.port.ctsFromReports && !level) {
        // A board that is there, read through readings older than the clock edges.
        char period[96];
        std::snprintf(period, sizeof period, "every %g ms as measured", r.port.reportPeriodMs);
        why = std::string("the echo came back garbled (") + garbled +
              "): the adapter gives CTS from its status reports (" + period +
              "), and readings older than the clock edge they follow garble the answer: stale "
              "CTS, not a missing board";
        break;
      }
      why = std::string("no echo from the chip (") + (level ? level : garbled) +
            "): no board on the port, no supply, or RES not held low";
      break;
    }
    case FlashFailure::WrongSignature: {
      const std::string part = PartName(r.signature);
      why = "the chip's signature is " + Hex(r.signature) + ", not the ATtiny13's " +
            Hex(kAttiny13Signature) + ": another part in the socket" +
            (part.empty() ? "" : " (the " + part + "'s signature)") +
            ", or one that does not answer";
      if (nothingErased) why += "; nothing was erased";
      break;
    }
    case FlashFailure::ClockUnknown:
      why = "the chip's low fuse " + Hex2(r.lowFuse) +
            " selects an external clock, whose rate it does not tell, so --fast cannot know "
            "the shortest phase; nothing was erased or written";
      break;
    case FlashFailure::PhaseTooShort: {
      const double clockHz = ClockHzOfLowFuse(static_cast<std::uint8_t>(r.lowFuse));
      char text[160];
      std::snprintf(text, sizeof text,
                    "the phases are too short for the chip's clock: its low fuse %s selects "
                    "%.3f MHz, two cycles of which take %.3f us, and each phase must be longer",
                    Hex2(r.lowFuse).c_str(), clockHz / 1e6, TwoCyclesMs(clockHz) * kUsPerMs);
      why = std::string(text) + "; nothing was erased or written";
      break;
    }
    case FlashFailure::PortUnfit:
      why = PortFaultText(r.port);
      if (nothingErased) why += "; nothing was erased";
      break;
    default:
      break;
  }
  return why;
}

std::string Cause(const FlashResult& r, Mode mode, const ReadReport* step) {
  const bool inStep = step && step->began;
  std::string why;
  switch (r.failure) {
    case FlashFailure::None:
    case FlashFailure::AlreadyRunning:
      return {};
    case FlashFailure::PortVanished:
      if (inStep) {
        why = "the port went away " + WhileReading(mode, *step) +
              " (the adapter unplugged, or the board closed its connection)";
      } else {
        why = "the port went away with " + std::to_string(r.pagesWritten) + " of " +
              std::to_string(r.pages) + " pages written (the adapter unplugged, or the board " +
              "closed its connection)";
      }
      break;
    case FlashFailure::LostAtEnd:
      why = "the chip stopped answering before the end: the signature read " + Hex(r.signature) +
            " instead of " + Hex(kAttiny13Signature) +
            " (it left programming mode: a reset glitch, a supply lead, the adapter)";
      break;
    case FlashFailure::LostMidRun:
      why = "the chip kept leaving programming mode " +
            (inStep ? WhileReading(mode, *step) : AfterStep(r.failedAt)) + ": " +
            std::to_string(inStep ? kReadRecoveries : ReentryLimit(r.failedAt)) +
            " re-entries did not hold (is the machine too busy, or the supply unsteady?)";
      break;
    case FlashFailure::PageSpoiled:
      why = "page " + std::to_string(r.failedAt.number) +
            " kept bits at 0 that the file needs at 1, also after a fresh erase";
      break;
    case FlashFailure::BusyTooLong: {
      const bool erase = r.failedAt == RunStep::Erase();
      const std::string step =
          erase ? "the erase" : "page " + std::to_string(r.failedAt.number) + "'s write";
      char text[160];
      std::snprintf(text, sizeof text,
                    "the chip still said busy %.1f ms after %s (the data sheet's wait is "
                    "%.1f ms): a worn or faulty part",
                    r.busyMs, step.c_str(), erase ? kChipEraseMs : kPageWriteMs);
      why = text;
      break;
    }
    default:
      why = EntryCause(r, !r.duringRecovery && mode == Mode::Upload);
      break;
  }
  if (r.duringRecovery && r.failure != FlashFailure::PortVanished) {
    why = "the chip left programming mode " +
          (inStep ? WhileReading(mode, *step) : AfterStep(r.failedAt)) +
          ", and entering it again failed: " + why;
  }
  return why;
}

std::string EepromStep(RunStep step) {
  return EepromStepWords(step, TextLanguage::English);
}

std::string EepromCause(const EepromResult& r) {
  std::string why;
  switch (r.failure) {
    case FlashFailure::BusyTooLong: {
      char text[160];
      std::snprintf(text, sizeof text,
                    "the chip still said busy %.1f ms after %s was written (the data sheet's "
                    "wait is %.1f ms): a worn or faulty part",
                    r.busyMs, EepromStep(r.failedAt).c_str(), kEepromWriteMs);
      why = text;
      break;
    }
    case FlashFailure::LostMidRun:
    case FlashFailure::LostAtEnd:
      why = "the chip left programming mode at " + EepromStep(r.failedAt) + " " +
            std::to_string(ReentryLimit(r.failedAt) + 1) + " times";
      break;
    case FlashFailure::PortVanished:
      why =
          "the port went away during the EEPROM session (the adapter unplugged, or the board "
          "closed its connection)";
      break;
    case FlashFailure::EepromMismatch:
      why = "EEPROM byte " + Hex2(r.failedAt.number) + " reads back " + Hex2(r.read) + ", " +
            Hex2(r.written) + " was written";
      break;
    case FlashFailure::EepromLocked:
      return EepromLockedText(r);
    default:
      why = EntryCause(r, true);
      break;
  }
  if (r.duringRecovery && r.failure != FlashFailure::PortVanished &&
      r.failure != FlashFailure::LostMidRun && r.failure != FlashFailure::LostAtEnd) {
    why = "the chip left programming mode at " + EepromStep(r.failedAt) +
          ", and entering it again failed: " + why;
  }
  return why;
}

std::string ClockText(std::uint8_t lowFuse) {
  const double hz = ClockHzOfLowFuse(lowFuse);
  char buf[96];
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
    case FuseRefusal::ExternalClock:
      return "low fuse " + low +
             " sets CKSEL1..0 = 00, an external clock on CLKI (PB3): this board has none, so "
             "the chip would stop and never enter programming mode again";
    case FuseRefusal::SpienChange:
      return "low fuse " + low + " changes SPIEN (bit 7) from " + Hex2(p.old.lowFuse) +
             ": serial programming cannot change that bit, so the request is meaningless "
             "(keep bit 7 at 0, as in 0x6A)";
    case FuseRefusal::LockReserved:
      return "lock bits " + lock +
             " program LB2 without LB1, a setting the data sheet does not list (0xFE is mode "
             "2, 0xFC mode 3)";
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

namespace {

constexpr const char* kOnlyEraseClears =
    "; only Chip Erase clears them, as the erase of an upload does";

// "the chip's lock bits 0x02 are in mode 2 (LB1 programmed)", or mode 3.
std::string LockModeText(int lockBits) {
  const int bits = lockBits & kLockBitsMask;
  return "the chip's lock bits " + Hex2(bits) + " are in mode " +
         (bits == 0 ? "3 (LB1 and LB2 programmed)" : "2 (LB1 programmed)");
}

constexpr const char* kNoVerification =
    ", which disables reading and verification: the data sheet gives no value for such a read, "
    "so nothing was ";

}  // namespace

std::string ReadLockedText(const ReadReport& report) {
  return LockModeText(report.lockBits) + kNoVerification + "compared or saved" + kOnlyEraseClears;
}

std::string EepromLockedText(const EepromResult& r) {
  if (r.failedAt.kind == RunStep::Kind::EepromByte)
    return LockModeText(r.lockBits) +
           ", which disables programming the EEPROM: nothing was written" + kOnlyEraseClears;
  return LockModeText(r.lockBits) + kNoVerification + "read or saved" + kOnlyEraseClears;
}

std::string Elapsed(double ms, bool sim) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "elapsed: %.3f s%s", ms / 1000.0,
                sim ? " on the simulated board's clock" : "");
  return buf;
}

}  // namespace quobin::flash
