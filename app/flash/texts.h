// The words of quobin-flash's reports: numbers as it prints them, the one line that says why a
// run ended in "   Fehler", and the stops a run survived.
#pragma once

#include <string>

#include "app/flash/options.h"
#include "isp/chip_access.h"
#include "isp/flash_result.h"
#include "isp/fuses.h"
#include "serial/port.h"

namespace quobin::flash {

std::string Seconds(double ms);                   // "20.1 s"
std::string Hex2(int value);                      // "0x6A"
std::string Hex4(int value);                      // "0x03FF"
std::string Hex(const ChipSignature& signature);  // "1E 90 07"
std::string Millis(double ms);                    // "2.3 ms", "0.45 ms"
// "elapsed: 1.234 s", on the simulated board's clock with --sim.
std::string Elapsed(double ms, bool sim);

// Why no port is open, after the open that found no device: "COM3 is not open: no device (./COM3
// is neither a link nor a socket)", with the system's reason when it gave one.
std::string PortNotOpen(const PortOpenFailure& failure);
// Why a port name meant as a COM port names none ("COM257", "COMx", "COM0": "COM257 names no
// port: give COM1 to COM256, or the path of a serial device (./COM257)"); empty for every
// other name. Such a name is never opened as a path.
std::string ComNameError(const std::string& name);

// Why the port cannot program the board (empty for PortFault::None): what a run measured, or
// (`predicted`) what --check-port's timed calls make of a run.
std::string PortFaultText(const PortReport& port, bool predicted = false);
// How a run went on with the slow-port profile: RES held (and how it showed), CTS from status
// reports with their period; empty for a run that did not take it.
std::string SlowPortText(const PortReport& port);
// One line for a stop the run survived.
std::string Recovered(const RunRecovery& r);
// What a read step was doing at its page, for the texts of a stop there.
std::string WhileReading(Mode mode, const ReadReport& report);
// One line that says why a run ended in "   Fehler". `step` is the read step of the run, if
// any: a stop that happened in it is told by what it was reading.
std::string Cause(const FlashResult& r, Mode mode, const ReadReport* step);
// The step of an EEPROM session a failure or recovery concerns.
std::string EepromStep(RunStep step);
// One line that says why an EEPROM session ended in "   Fehler".
std::string EepromCause(const EepromResult& r);

// The clock a low fuse selects: "9.6 MHz", "16 kHz (two cycles 125 us)".
std::string ClockText(std::uint8_t lowFuse);
// Why the judge refused a plan (FusePlan::refusal), naming the byte and the bit.
std::string FuseRefusalText(const FusePlan& plan);
// The warning for the 128 kHz oscillator.
std::string SlowClockText(std::uint8_t lowFuse);
// How a fuse step ended, when it ran to its end or found the chip not as it should be (empty
// while the run's failure says it). `stage` says what it was to write.
std::string FuseOutcomeText(const FuseWriteStep& step, FuseStage stage);
// A reading refused because the lock bits are in mode 3.
std::string ReadLockedText(const ReadReport& report);
// An EEPROM session its lock bits ruled out (EepromLocked): a write (failedAt an EEPROM byte)
// or the reading.
std::string EepromLockedText(const EepromResult& r);

}  // namespace quobin::flash
