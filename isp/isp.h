// In-system programming of the board's ATtiny13 over the modem lines of the serial port:
// the bit-serial byte exchange (DTR is the data to the chip, the break state of TXD its
// clock, CTS the data back), the AVR serial programming instructions the tool sends, and
// the programming sequence with its profiles (the window's two, and a fast one that polls the
// chip), and the EEPROM sessions. No Qt: progress reaches the people
// through two small sinks and a "process pending messages" callback held by the profile.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "chip/attiny13.h"
#include "chip/instructions.h"
#include "isp/port_timing.h"
#include "serial/port.h"

namespace quobin {

// --- Bit-serial byte exchange -------------------------------------------------------------

// Each of the four phases of a bit (data set-up, clock, clock back, recovery) lasts at least
// this long, so a bit takes at least 0.6 ms and a byte 4.8 ms.
inline constexpr double kIspPhaseMs = 0.15;
inline constexpr int kIspBitsPerByte = 8;

// The byte shifted in from CTS by the last IspTransferByte(value), first bit read as the most
// significant: 0 to 255. A view for that call's callers; the run itself takes the byte the
// exchange returns.
extern std::int32_t IspResponse;

// Shifts `value` (0 to 255) out on DTR, most significant bit first (DTR off for a 1 bit),
// clocking each bit with one released phase of the break, and shifts the chip's byte in from
// CTS into IspResponse, sampling once per bit at the end of the released phase. Returns with
// DTR on and the break on.
void IspTransferByte(std::int32_t value);

// Where a bit's CTS reading falls.
enum class CtsSample {
  // At the end of the released phase, just before SCK rises: the window's exchange.
  EndOfClock,
  // Right after DTR is back on, with RES held and SCK high. The chip changes MISO only when SCK
  // falls, so the bit it put there still stands until the next bit's clock phase; a reading
  // that takes long (a socket's round trip, a USB adapter's transfer) then lengthens no
  // DTR-off window.
  DtrOn,
};

// The order of a bit's line calls.
enum class BitOrder {
  // The data on DTR first, then SCK low for a phase and high again, then DTR back on: DTR is
  // off for three phases of a 1 bit and the calls between them. The window's exchange.
  DataFirst,
  // SCK falls first; the data stands on DTR only around the rise, a phase of set-up before it
  // and a phase of hold after it (the data sheet's tOVSH and tSHOX, one and two cycles, so a
  // phase longer than two cycles covers them); CTS is read with DTR back on and SCK high,
  // where MISO holds until SCK falls. DTR is off for two phases and two calls (the rise and
  // DTR back on), so a port whose calls take a few tenths of a millisecond can still keep a
  // 1 bit inside the board's reset hold. SCK is low and high at least two phases each.
  ClockFirst,
};

// A CTS that comes from the adapter's status reports (Linux's pl2303 and ch341 drivers): a
// reading gives the level of the last report, up to a report period old. A reading that must
// see the bit the chip put out at SCK's fall waits until the level changes (a report newer
// than the fall has come) or a whole period has passed since the fall (whatever report is held
// then is newer). The period is measured as the run goes: the longest wait after which a
// change was seen, rounded up to whole USB frames and one frame more; until kJudgedSamples
// changes were seen, kLongestReportPeriodMs is assumed.
inline constexpr double kLongestReportPeriodMs = 16;
inline constexpr double kUsbFrameMs = 1;
struct CtsReports {
  bool fromReports = false;
  double periodMs = kLongestReportPeriodMs;
  double longestLagMs = 0;  // the longest wait after a fall that ended in a change
  int changes = 0;          // changes seen within a wait
  // Saw a change `lagMs` after the fall: the period follows the longest of them.
  void ChangeSeen(double lagMs);
};

// The exchange for a port whose line calls are slow, once RES is held (by a wire to GND, or a
// C1 large enough for the calls): no line call that leaves a line as it is (a 0 bit is SCK low
// and high, a 1 bit also turns DTR off where it is on), no wait that the calls already cover
// (each phase counts from the return of the call that made its change, and is as long as the
// chip needs, `phaseMs`), CTS read only where an answer is used, with DTR on and SCK high
// (MISO holds until SCK falls). DTR stays off across 1 bits in a row while the stretch stays
// under `dtrOffLimitMs` (a stretch the run has seen RES survive); else DTR comes back on in
// between. An instruction ends with DTR on and the break on, as every exchange does.
struct SlowPortExchange {
  double dtrOffLimitMs = 0;
  CtsReports* reports = nullptr;  // CTS from status reports: readings wait for a fresh one
};

// The exchange's timing: each of the four phases of a bit lasts at least phaseMs (in the
// window's order DTR stays off at most three phases in a 1 bit and SCK is low one phase and
// high three; see BitOrder for the other), and CTS is read
// where `sample` says. With a monitor, each bit also reads the clock around its line calls and
// reports its DTR-off stretch, its break-off call and its CTS reading there; without one the
// exchange makes no call beyond its line calls and waits.
struct IspTiming {
  double phaseMs = kIspPhaseMs;
  CtsSample sample = CtsSample::EndOfClock;
  PortMonitor* monitor = nullptr;
  BitOrder order = BitOrder::DataFirst;  // ClockFirst reads CTS with DTR on, whatever `sample`
  // The slow-port exchange (see SlowPortExchange): set, it replaces `order` and `sample`.
  const SlowPortExchange* slow = nullptr;
};
// The exchange at `timing`; returns the byte shifted in (IspResponse is left as it is).
std::int32_t IspTransferByte(std::int32_t value, const IspTiming& timing);

// --- AVR serial programming instructions (ATtiny13) ----------------------------------------

// Four bytes each; chip/instructions.h names their first bytes.
using IspInstruction = std::array<std::uint8_t, kIspFrameBytes>;

// A chip in step echoes the second byte of Programming Enable while the third one shifts.
inline constexpr std::int32_t kIspEnableEcho = kIspEnableSecond;

IspInstruction ProgrammingEnableInstruction();
IspInstruction ChipEraseInstruction();
// Word w (0 to 15) of the page buffer, low and high byte.
IspInstruction LoadPageLowInstruction(int word, std::uint8_t value);
IspInstruction LoadPageHighInstruction(int word, std::uint8_t value);
// Writes the page buffer to page p: word address 16p, bit 8 in byte 2, bits 7 to 4 in the
// high half of byte 3.
IspInstruction WritePageInstruction(int page);
// Signature byte `index` (0 to 2); the chip answers while the fourth byte shifts.
IspInstruction ReadSignatureInstruction(int index);
// Read Program Memory: the low (0x20) or high (0x28) byte of the word holding `byteAddress`;
// word address bit 8 in byte 2, bits 7 to 0 in byte 3, the byte comes back in the fourth.
IspInstruction ReadProgramInstruction(int byteAddress);
// Poll RDY/BSY: the fourth byte's answer has kIspBusyBit set while the chip is busy.
IspInstruction PollReadyInstruction();
// Read Fuse Bits: the low fuse comes back in the fourth byte.
IspInstruction ReadLowFuseInstruction();
// Write and Read EEPROM Memory at `address` (0 to 63, bits 5 to 0 of byte 3).
IspInstruction WriteEepromInstruction(int address, std::uint8_t value);
IspInstruction ReadEepromInstruction(int address);

// Sends the four bytes of an instruction and returns the byte that came back while the fourth
// one shifted (where the chip answers a read).
// On a device that plays whole runs of line states (serial/line_sequence.h) the instruction is
// handed over whole and the call waits for its answer.
std::uint8_t SendInstruction(const IspInstruction& instruction, const IspTiming& timing = {});
// Sends an instruction whose answer nobody needs (a page load). A device that plays whole runs
// of line states keeps it queued behind those before it and the call returns at once; on other
// devices it is SendInstruction.
void QueueInstruction(const IspInstruction& instruction, const IspTiming& timing = {});
// The four bytes that came back while the instruction's four shifted (Programming Enable's
// echo is the third). The slow-port exchange shifts in only the bytes whose bit is set in
// `answerBytes` (bit i for byte i); the others read 0.
std::array<std::uint8_t, kIspFrameBytes> ExchangeInstruction(const IspInstruction& instruction,
                                                             const IspTiming& timing,
                                                             unsigned answerBytes = ~0u);
// Sends the instructions in order and returns what came back while each one's fourth byte
// shifted. On a device that plays whole runs of line states they go out together and their
// answers are waited for once.
std::vector<std::uint8_t> SendInstructions(std::span<const IspInstruction> instructions,
                                           const IspTiming& timing = {});
// On a device that plays whole runs of line states: queues the instructions behind what is
// queued, each with the byte that comes back while its fourth shifts, and returns at once;
// TakeAnswers then returns the first `count` of those bytes not yet taken, as soon as they
// are back, while what was queued behind them goes on playing. Neither does anything on other
// devices.
void QueueAnswered(std::span<const IspInstruction> instructions, const IspTiming& timing);
std::vector<std::uint8_t> TakeAnswers(std::size_t count, const IspTiming& timing);
// Reads the three signature bytes (together, as SendInstructions sends them).
ChipSignature ReadSignature(const IspTiming& timing = {});

// --- The chip's clock and the shortest phase ------------------------------------------------

// The chip's clock is ClockHzOfLowFuse (chip/attiny13.h). Two cycles of it in ms, the
// shortest SCK phase the chip takes (kSckCyclesPerPhase); a phase must be longer.
double TwoCyclesMs(double clockHz);
// Whether phases of `phaseMs` are longer than two cycles of a known clock.
bool PhaseAllowedAt(double phaseMs, double clockHz);
// The least phase the tool picks itself for a known clock, as a multiple of two cycles: as far
// over them as the window's 0.15 ms is over two cycles of the slowest clock the chip runs on
// (the 128 kHz oscillator divided by 8: 125 us), which leaves room for an oscillator that
// runs slow.
inline constexpr double kOverTwoCycles = 1.2;

// The byte an upload of `image` sends for `address`: the image's, or erased flash (0xFF) past
// its end.
std::uint8_t ImageByte(std::span<const std::uint8_t> image, int address);

// Pages from 0 up to and including the one holding the byte at imageTop; 0 when imageTop is 0.
int PageCount(std::uint16_t imageTop);

// --- Programming sequence -------------------------------------------------------------------

inline constexpr double kPulseHalfMs = 0.2;  // DTR on, then off, this long each
// The board restart: supply off long enough to empty the board's capacitors, break set before
// the supply returns, then time for the supply to settle with RES held low by DTR.
inline constexpr double kRestartSupplyOffMs = 400;
inline constexpr double kRestartBreakMs = 10;
inline constexpr double kRestartSettleMs = 100;
// DTR stays off between the first two pulse trains: RES rises and falls again with SCK low,
// the positive reset pulse the data sheet asks for when SCK was not low at power-up.
inline constexpr double kResetPulseGapMs = 10;
// The reset gap: DTR left off (as the train before left it) for kResetPulseGapMs.
void ResetGap();

// The status texts of a run.
inline constexpr const char* kStatusBusy = "  ........  ";
inline constexpr const char* kStatusOk = "   ok";
inline constexpr const char* kStatusFailed = "   Fehler";

class StatusSink {
 public:
  virtual ~StatusSink() = default;
  virtual void ShowStatus(const std::string& text) = 0;
};

class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  virtual void SetMaximum(int maximum) = 0;  // the minimum stays 0
  virtual void SetPosition(int position) = 0;
};

class ProgrammingStep;
struct EepromImage;

// The DTR pulse trains of a run, in pulses (each on and off for kPulseHalfMs), by what each
// waits for. While they run the chip is held in reset or waits out a write.
struct PulseTrains {
  int settle = 0;           // after the lines are set up, before the reset gap
  int beforeEnable = 0;     // after the reset gap: RES low 20 ms before Programming Enable
  int afterEnable = 0;      // after Programming Enable, before the signature
  int eraseWait = 0;        // after Chip Erase (tWD_ERASE)
  int beforeFirstPage = 0;  // after the erase's wait, before the first page
  int pageWait = 0;         // after each page write (tWD_FLASH)
  int closing = 0;          // after the lines are switched off at the end
};

struct FlashProfile {
  StatusSink* status = nullptr;
  ProgressSink* progress = nullptr;
  std::function<void()> processMessages;  // lets pending window messages through
  bool restart = false;                   // RestartBoard before the sequence
  PulseTrains trains;
  // Erase the chip and write the image. Off: the run only enters programming mode, for a step
  // that reads the chip.
  bool program = true;
  // With `program`: Chip Erase before the pages (and again when a spoiled page needs it). Off:
  // the pages are written over the flash as it stands; programming only clears bits, so each
  // byte becomes the AND of what was there and what is sent, and a page that comes back with
  // a 0 where the image has a 1 is written again, not mended (only an erase could).
  bool erase = true;
  // Runs after the last page and its check, the chip still in programming mode, before the
  // lines go off (read-back, reading the chip); none for the window.
  ProgrammingStep* step = nullptr;
  // The exchange's phase (see IspTransferByte), from kIspPhaseMs down to just over two cycles
  // of the chip's clock. A shorter phase than kIspPhaseMs is used only once the chip's low
  // fuse has been read (at kIspPhaseMs, after the signature) and allows it; Programming
  // Enable and the signature always go at kIspPhaseMs.
  double phaseMs = kIspPhaseMs;
  // Where each bit's CTS reading falls, from the first instruction on.
  CtsSample sample = CtsSample::EndOfClock;
  // The order of each bit's line calls, from the first instruction on (quobin-flash
  // --clock-first).
  BitOrder order = BitOrder::DataFirst;
  // How long the board holds RES after DTR goes off: a port whose 1 bits or pulses keep DTR
  // off this long ends the run before the erase (FlashFailure::PortUnfit).
  double resetHoldMs = kBoardResetHoldMs;
  // The erase, each page write and each EEPROM byte are waited for by Poll RDY/BSY, bounded
  // (kEraseBusyLimitMs, kWriteBusyLimitMs), instead of the trains eraseWait, beforeFirstPage,
  // pageWait and the fixed tWD_EEPROM.
  bool pollReady = false;
  // A chip whose clock does not allow `phaseMs` (the 128 kHz oscillator divided by 8 runs at
  // 16 kHz, two cycles 125 us) is programmed at kIspPhaseMs instead of refused, when that phase
  // fits its clock: for a phase the tool picked itself, not one a person asked for.
  bool phaseFitsClock = false;
  // The slow-port profile from the first instruction on (quobin-flash --slow-port). Without it
  // the run still takes that profile by itself when the port's calls keep DTR off longer than
  // resetHoldMs and the chip answers all the same (RES is held): see PortReport::resHeld.
  bool slowPort = false;
};

// The bootloader button: RES is held to ground by hand, so no restart.
inline constexpr bool kBootloaderRestart = false;
inline constexpr PulseTrains kBootloaderTrains = {.settle = 21,
                                                  .beforeEnable = 151,
                                                  .afterEnable = 41,
                                                  .eraseWait = 31,
                                                  .beforeFirstPage = 101,
                                                  .pageWait = 51,
                                                  .closing = 51};

// The upload panel: restarts the board through its supply first.
inline constexpr bool kUploadRestart = true;
inline constexpr PulseTrains kUploadTrains = {.settle = 51,
                                              .beforeEnable = 151,
                                              .afterEnable = 31,
                                              .eraseWait = 31,
                                              .beforeFirstPage = 201,
                                              .pageWait = 31,
                                              .closing = 31};

// The fast profile (quobin-flash --fast): the upload profile's instructions and checks, its
// restart and its reset trains, but phases of `phaseMs` once the chip's clock is known and no
// fixed waits after Programming Enable, the erase and the pages: RDY/BSY is polled instead.
// A phase shorter than kIspPhaseMs keeps DTR off for less time in every 1 bit, and CTS is
// read with DTR on (CtsSample::DtrOn), so no reading falls inside a DTR-off window.
inline constexpr double kFastPhaseMs = 0.020;
inline constexpr bool kFastRestart = kUploadRestart;
inline constexpr PulseTrains kFastTrains = {.settle = kUploadTrains.settle,
                                            .beforeEnable = kUploadTrains.beforeEnable,
                                            .closing = kUploadTrains.closing};
// A chip still busy this long after a page write (tWD_FLASH 4.5 ms) or an EEPROM write
// (tWD_EEPROM 4 ms) fails the run; the erase (tWD_ERASE 9 ms) is given twice its time.
inline constexpr double kWriteBusyLimitMs = 10.0;
inline constexpr double kEraseBusyLimitMs = 2 * kChipEraseMs;

FlashProfile BootloaderProfile(StatusSink& status, ProgressSink& progress,
                               std::function<void()> processMessages);
FlashProfile UploadProfile(StatusSink& status, ProgressSink& progress,
                           std::function<void()> processMessages);
FlashProfile FastProfile(StatusSink& status, ProgressSink& progress,
                         std::function<void()> processMessages, double phaseMs = kFastPhaseMs);

// `count` DTR pulses (on 0.2 ms, off 0.2 ms); DTR is off afterwards. Each pulse recharges the
// reset node, so the chip stays in reset while a train runs; trains are the waits of the
// sequence.
void PulseDtr(int count);
// The same, reporting to `monitor` (when given) how long each pulse but the last kept DTR off:
// its off half and the DTR call of the next pulse. The last one's off time is the caller's.
void PulseDtr(int count, PortMonitor* monitor);

// Switches the board's supply off and on through RTS with the break held, DTR on from
// power-up so that the chip comes up in reset. Ends with the break released.
void RestartBoard();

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

// The chip in programming mode, as a step sees it.
class ChipSession {
 public:
  virtual ~ChipSession() = default;
  // Enters programming mode again after the chip stopped answering, as the run does after a
  // stop (the reset trains, Programming Enable with its echo, the signature). `attempts`
  // counts the tries for one reading of the caller, at most kReadRecoveries. False, with the
  // run's failure set, when it could not.
  virtual bool Reenter(int& attempts) = 0;
  // Sends an instruction in the run's own exchange (its phases and CTS sampling) and returns
  // the byte that came back while the fourth byte shifted.
  virtual std::uint8_t Exchange(const IspInstruction& instruction) = 0;
  // Whether the chip is still in programming mode: it answers a signature byte; after the
  // last step (`last`) the whole signature is read, which says it listened to the end.
  virtual bool StillListening(bool last) = 0;
  // Writes the given bytes of `image` into the EEPROM and reads them back, with the run's
  // recoveries (see ProgramEeprom); false, with the run's failure set, when it could not.
  virtual bool WriteEeprom(const EepromImage& image) = 0;
};

// Work done with the chip in programming mode after the upload, or in place of it.
class ProgrammingStep {
 public:
  virtual ~ProgrammingStep() = default;
  // Starts with DTR on and the break on and leaves them so. False when the run must end in
  // "   Fehler": the chip stopped answering (the run's failure says why) or the step found it
  // not as it should be.
  virtual bool Run(ChipSession& chip) = 0;
};

// Writes `image`, pages 0 to PageCount(top) - 1, into the chip (bytes past the image as erased
// flash, 0xFF), and says whether every page is confirmed there. Nothing is erased unless the
// chip echoed Programming Enable and gave the ATtiny13's signature, and the port's timing
// allows the board (else PortUnfit, ClockUnknown, PhaseTooShort, ...). After each step the
// chip must still answer, else the run enters programming mode again and repeats the step
// (kPageRecoveries, kRestartsPerRun). The status ends "   ok" only when all of it held, else
// "   Fehler". The window is let in (progress, messages) only with DTR on. The lines end TXD off,
// DTR off, RTS on, the progress at 0, the priority normal, on every path. A call from a
// message point of a run in progress returns AlreadyRunning and changes nothing. Without the
// profile's `program` nothing is erased or written: its step runs in programming mode.
FlashResult ProgramFlash(const FlashProfile& profile, std::span<const std::uint8_t> image,
                         std::uint16_t top);
// The same with FlashImage up to ImageTop, the module's loaded hex file.
FlashResult ProgramFlash(const FlashProfile& profile);

// The sum of the waits a run with this profile mandates for `pages` pages without a
// recovery: every phase of every byte (the signature reads and the check after each page
// included), every pulse and every fixed delay; with pollReady, the data sheet's busy times of
// the erase and the page writes in place of the trains (the polls that see them out are not
// counted, nor the low fuse read). A real run takes this plus the time of the line operations
// themselves.
double MandatedWaitMs(const FlashProfile& profile, int pages);

// --- EEPROM ---------------------------------------------------------------------------------

// An EEPROM image: the bytes, and which addresses a file gave (only those are written).
struct EepromImage {
  std::array<std::uint8_t, kEepromBytes> bytes{};
  std::bitset<kEepromBytes> given;
};

// Writes the given bytes of `image` into the chip's EEPROM with Write EEPROM Memory, in a
// session of its own that opens and closes as ProgramFlash does (restart, reset trains,
// Programming Enable with its echo, the signature, the low fuse for short phases; the lines
// off, the status, normal priority at the end). Each byte is waited for by tWD_EEPROM with RES
// held, or by RDY/BSY with pollReady, and confirmed by a signature byte; a chip that stopped
// listening is entered again and the byte written again, as ProgramFlash does with a page.
// Then every byte written is read back (Read EEPROM Memory) and compared, the signature at the
// end confirming the reading. The flash is neither erased nor written. The progress counts
// the bytes written.
// Both sessions read the lock bits first. Mode 2 (LB1 programmed) disables programming the
// EEPROM and mode 3 (LB1 and LB2) reading it too, and the chip then answers with bytes that are
// not the EEPROM's: a session its lock bits rule out fails with EepromLocked before it writes
// or reads a byte. Only Chip Erase clears them.
EepromResult ProgramEeprom(const FlashProfile& profile, const EepromImage& image);
// Reads the chip's 64 bytes of EEPROM into `eeprom`, in a session like ProgramEeprom's; the
// signature at the end confirms them (else programming mode is entered again and they are
// read again). Nothing is erased or written.
EepromResult ReadEeprom(const FlashProfile& profile,
                        std::array<std::uint8_t, kEepromBytes>& eeprom);

}  // namespace quobin
