// How a run goes: its status and progress sinks, its pulse trains, its phase and exchange, and
// the three profiles (the bootloader button, the upload panel, the fast one that polls the chip).
#pragma once

#include <functional>
#include <string>

#include "chip/attiny13.h"
#include "chip/board_wiring.h"
#include "isp/exchange.h"
#include "isp/port_timing.h"

namespace quobin {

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
inline constexpr int kFastPhaseUs = 20;
inline constexpr double kFastPhaseMs = kFastPhaseUs / kUsPerMs;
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

// The sum of the waits a run with this profile mandates for `pages` pages without a
// recovery: every phase of every byte (the signature reads and the check after each page
// included), every pulse and every fixed delay; with pollReady, the data sheet's busy times of
// the erase and the page writes in place of the trains (the polls that see them out are not
// counted, nor the low fuse read). A real run takes this plus the time of the line operations
// themselves.
double MandatedWaitMs(const FlashProfile& profile, int pages);

}  // namespace quobin
