// What a run reports: why it ended and where, what it saw of the port, the stops it survived,
// and the bounds on its recoveries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "chip/attiny13.h"
#include "isp/port_timing.h"
#include "serial/port.h"

namespace quobin {

// Why a run did not end with the flash written.
enum class FlashFailure {
  None,
  AlreadyRunning,    // called from a message point of a run in progress: nothing done
  PortNotOpen,       // no port was open: nothing was sent, so nothing can be said of the chip
  LineCallsRefused,  // the port's device refused the modem-line calls (a pseudo-terminal)
  NoEcho,            // Programming Enable was not echoed: no board, no supply, RES not held
  WrongSignature,    // a chip answered, but not with the ATtiny13's signature
  PortVanished,      // the port's device went during the run (an adapter pulled)
  LostAtEnd,         // the signature did not come back at the end: the chip stopped listening
  LostMidRun,        // the chip left programming mode after a page and did not take it again
  PageSpoiled,       // a page write cut short left bits at 0, and fresh erases did not mend it
  ClockUnknown,      // short phases asked for, but the low fuse selects an external clock
  PhaseTooShort,     // the phases are not longer than two cycles of the chip's clock
  BusyTooLong,       // RDY/BSY still said busy past the bound (a worn or faulty part)
  EepromMismatch,    // an EEPROM byte read back is not the byte written
  EepromLocked,      // the lock bits rule the EEPROM session out (EepromResult::lockBits)
  PortUnfit,         // the port's line calls cannot program the board (SessionResult::port)
};

// What the run saw of the port while it entered programming mode (the last time).
struct PortReport {
  PortFault fault = PortFault::None;  // PortUnfit: which
  PortTimes times;                    // the figures it judged
  double resetHoldMs = kBoardResetHoldMs;
  // SampleStretch: the longest a sample of the device may stretch to, the chip (its name,
  // "FT232R"), and the longest DTR-off stretch of the run with such a sample in it.
  double stretchMs = 0;
  std::string stretchChip;
  double stretchDtrOffMs = 0;
  // NoEcho: CTS read one level through all of Programming Enable (`ctsLevel`), so nothing
  // answered at all, rather than an answer that came garbled.
  bool ctsStill = false;
  bool ctsLevel = false;
  // The entry went with the slow-port exchange (the port's DTR calls predicted 1 bits past the
  // hold, or --slow-port), and its 1 bits kept DTR off `slowBitDtrOffMs` (median).
  bool slowPort = false;
  double slowBitDtrOffMs = -1;
  // The chip answered through DTR-off stretches longer than resetHoldMs: RES is held (a wire
  // to GND, or a larger C1), and the run went on with the slow-port profile. `atGround`: a DTR
  // off of kHoldProbeMs did not let it go either (a wire, or a C1 of many microfarads), and 1
  // bits in a row share one DTR-off stretch; else DTR comes back on after every 1 bit, as in
  // the entry. `heldThroughMs`: the stretch seen to hold (the entry's median, or the probe's).
  bool resHeld = false;
  bool atGround = false;
  double heldThroughMs = 0;
  // CTS comes from the adapter's status reports (a CTS reading takes far less time than a line
  // call of the same port), with the report period measured.
  bool ctsFromReports = false;
  double reportPeriodMs = 0;
};

// After an entry through DTR-off stretches past the assumed hold, DTR stays off this long with
// the chip in programming mode: a chip that still answers has RES held at GND (or a C1 five
// times the 1 µF that gives about 10 ms), and the exchange may keep DTR off as long as the data
// asks. Nothing has been erased then; a chip that no longer answers is entered again.
inline constexpr double kHoldProbeMs = 50;

// A step of a session: what the check after it confirms, and what a recovery or a failure
// concerns.
struct RunStep {
  enum class Kind {
    AtStart,     // entering programming mode at the start of the session
    Erase,       // Chip Erase and its wait
    Page,        // a page's loads and its write (`number`: the page)
    EepromByte,  // an EEPROM byte's write (`number`: its address)
    EepromRead,  // the reading of the EEPROM bytes, confirmed by the signature after it
  };
  Kind kind = Kind::AtStart;
  int number = 0;

  static constexpr RunStep AtStart() { return {}; }
  static constexpr RunStep Erase() { return {Kind::Erase, 0}; }
  static constexpr RunStep Page(int page) { return {Kind::Page, page}; }
  static constexpr RunStep EepromByte(int address) { return {Kind::EepromByte, address}; }
  static constexpr RunStep EepromRead() { return {Kind::EepromRead, 0}; }
  bool operator==(const RunStep&) const = default;
};

// A stop the run survived: after `step` the chip no longer answered (or, at the start, did
// not answer at the first try), so the run entered programming mode again and did that step
// again; `restarted` when a page write cut short had left bits at 0 that only an erase brings
// back, so it began again with the erase.
struct RunRecovery {
  RunStep step;
  bool restarted = false;
};

// What every session reports, whatever it writes or reads: why it ended, where, what the
// chip and the port showed while programming mode was entered, and the stops it survived.
struct SessionResult {
  FlashFailure failure = FlashFailure::AlreadyRunning;
  // The step the run was at when it failed, and whether it was while entering programming mode
  // again after a stop.
  RunStep failedAt;
  bool duringRecovery = false;
  // What came back in place of the echo (NoEcho), and the last signature read (WrongSignature,
  // LostAtEnd, LostMidRun).
  std::int32_t echo = -1;
  ChipSignature signature{};
  // The system's reason, for LineCallsRefused.
  std::string lineCallError;
  int lineCallErrno = 0;  // its system error number, 0 when the system gave none
  // For PortNotOpen: the open that found no device (an empty name: no open was tried).
  PortOpenFailure portOpenFailure;
  std::vector<RunRecovery> recoveries;
  // The low fuse, when the profile's phases made the run read it (-1: not read), and the
  // phase the run went on at after entering programming mode the last time.
  int lowFuse = -1;
  double phaseMs = 0;
  // BusyTooLong: how long after the instruction the chip still said busy.
  double busyMs = 0;
  PortReport port;
};

// The outcome of ProgramFlash.
struct FlashResult : SessionResult {
  int pages = 0;         // pages the image asks for
  int pagesWritten = 0;  // of them, written and confirmed before the run ended

  // The profile's step ran and found the chip not as it should be; the step says how.
  bool stepFailed = false;

  bool ok() const { return failure == FlashFailure::None && !stepFailed; }
  explicit operator bool() const { return ok(); }
};

// The outcome of an EEPROM session. For EepromMismatch, `failedAt` is the byte that read back
// otherwise, with the byte written and the byte read.
struct EepromResult : SessionResult {
  std::uint8_t written = 0;
  std::uint8_t read = 0;
  // The lock bits as read at the start of the session (-1: not read).
  int lockBits = -1;

  bool ok() const { return failure == FlashFailure::None; }
  explicit operator bool() const { return ok(); }
};

// A run survives a stop it could not avoid (the machine holding the tool up with DTR off, a
// reset glitch): after every step it asks the chip for a signature byte, and when none comes
// it enters programming mode again and does that step again. Each kind of step has its own
// bound, then "   Fehler":
// the tries after the first to enter programming mode at the start (the echo or the signature
// cut by a stop);
inline constexpr int kEntryRetries = 3;
// the re-entries for one page write, or for the erase;
inline constexpr int kPageRecoveries = 3;
// the re-entries for one EEPROM byte's write;
inline constexpr int kEepromByteRecoveries = 3;
// the re-entries for one reading (a part of a page, the fuses, the EEPROM read back).
inline constexpr int kReadRecoveries = 3;
// A page write cut short can leave bits at 0 where the page needs a 1; then the run begins
// again with the erase, at most this many times.
inline constexpr int kRestartsPerRun = 2;
// The bound of the step's own kind: kEntryRetries at the start, kPageRecoveries for the erase
// and a page, kEepromByteRecoveries for an EEPROM byte, kReadRecoveries for the EEPROM read.
constexpr int ReentryLimit(RunStep step) {
  switch (step.kind) {
    case RunStep::Kind::AtStart:
      return kEntryRetries;
    case RunStep::Kind::Erase:
    case RunStep::Kind::Page:
      return kPageRecoveries;
    case RunStep::Kind::EepromByte:
      return kEepromByteRecoveries;
    case RunStep::Kind::EepromRead:
      return kReadRecoveries;
  }
  return 0;
}

}  // namespace quobin
