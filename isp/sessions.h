// The sessions with the chip in programming mode: the flash upload with an optional step after
// it, and the EEPROM's writing and reading. No Qt: progress reaches the people through the
// profile's sinks and its "process pending messages" callback.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <span>

#include "chip/attiny13.h"
#include "isp/flash_result.h"
#include "isp/instructions.h"
#include "isp/link.h"
#include "isp/profiles.h"

namespace quobin {

struct EepromImage;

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
  virtual bool WriteEeprom(
      const EepromImage& image) = 0;  // Whether the port's device went during the session (an
                                      // adapter pulled): nothing more
  // reaches the chip. A session without a device of its own has none to lose.
  virtual bool Vanished() const { return false; }
  // The clock the session's waits are timed by.
  virtual IspClock Clock() const { return IspClock{}; }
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
// The same through `link`: its port, its clock and its image (pages 0 to PageCount(top) - 1).
FlashResult ProgramFlash(const IspLink& link, const FlashProfile& profile);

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
EepromResult ProgramEeprom(const IspLink& link, const FlashProfile& profile,
                           const EepromImage& image);
// Reads the chip's 64 bytes of EEPROM into `eeprom`, in a session like ProgramEeprom's; the
// signature at the end confirms them (else programming mode is entered again and they are
// read again). Nothing is erased or written.
EepromResult ReadEeprom(const FlashProfile& profile,
                        std::array<std::uint8_t, kEepromBytes>& eeprom);
// Both EEPROM sessions through `link`; the two above go through ModulePortLink (isp/link.h).
EepromResult ReadEeprom(const IspLink& link, const FlashProfile& profile,
                        std::array<std::uint8_t, kEepromBytes>& eeprom);

}  // namespace quobin
