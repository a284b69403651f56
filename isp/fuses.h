// Writing the board's fuses and lock bits with guard rails. A fuse can take this board out of
// serial programming for good (RSTDISBL, DWEN, an external clock it does not have), so every
// request is judged against the chip's own bytes before anything is written, whatever else
// the caller asked for. The write itself is a step of a programming run: the bytes read three
// times, the plan handed to the caller, the fuses written before the lock bits (LB1 locks the
// fuses), each write waited for (tWD_FUSE, or RDY/BSY), the chip entered again when its clock
// changed (the fuses are latched on entry), and the bytes read back and compared.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "isp/chip_access.h"
#include "isp/instructions.h"
#include "isp/sessions.h"

namespace quobin {

// A byte as a person types it: "0x7A" (hex, either case) or "122" (decimal), 0 to 255.
bool ParseFuseByte(const std::string& text, std::uint8_t& value);

// What a caller asks to write; a byte not given stays as it is.
struct FuseRequest {
  std::optional<std::uint8_t> lowFuse;
  std::optional<std::uint8_t> highFuse;
  std::optional<std::uint8_t> lockBits;
  bool HasFuses() const { return lowFuse.has_value() || highFuse.has_value(); }
  bool Empty() const { return !HasFuses() && !lockBits.has_value(); }
};

// The three bytes as the chip holds them, under the bits that exist.
struct FuseBytes {
  std::uint8_t lowFuse = kFactoryLowFuse;
  std::uint8_t highFuse = kFactoryHighFuse & kHighFuseMask;
  std::uint8_t lockBits = kFactoryLockBits & kLockBitsMask;
  bool operator==(const FuseBytes&) const = default;
};
// The bytes as read, with the bits that do not exist cleared.
FuseBytes MaskedFuses(std::uint8_t lowFuse, std::uint8_t highFuse, std::uint8_t lockBits);

// Why a request is refused; the first that applies.
enum class FuseRefusal {
  None,
  ResetDisabled,  // RSTDISBL programmed: the reset pin becomes an I/O pin
  DebugWire,      // DWEN programmed: debugWIRE takes the reset pin
  ExternalClock,  // CKSEL = 00: the board has no clock to drive CLKI
  SpienChange,    // SPIEN cannot be changed in serial programming: meaningless
  LockReserved,   // LB2 programmed without LB1: a setting the data sheet does not list
  LockUnprogram,  // a lock bit back to 1: only Chip Erase does that
  FusesLocked,    // LB1 programmed: the chip takes no fuse write until a Chip Erase
};

// The judge's verdict on `request` for a chip holding `old`: what would be written (the bytes
// that differ under the bits that exist) and whether it may. Pure: no port, no chip.
struct FusePlan {
  FuseBytes old;
  FuseBytes wanted;  // old with the request's bytes (masked) in place
  bool writeLow = false, writeHigh = false, writeLock = false;
  FuseRefusal refusal = FuseRefusal::None;
  // The 128 kHz oscillator: allowed, but the chip then runs at 128 kHz or, with CKDIV8, 16 kHz
  // (two cycles 125 us), where only phases longer than that reach it.
  bool slowClock = false;
  // CKSEL or CKDIV8 change: the new clock counts only after programming mode is entered again.
  bool ClockChanges() const { return writeLow && ((old.lowFuse ^ wanted.lowFuse) & kClockBits); }
  bool Allowed() const { return refusal == FuseRefusal::None; }
};
FusePlan JudgeFuses(const FuseBytes& old, const FuseRequest& request);

// Receives the plan after the bytes were read and judged, before anything is written (the
// chip is in programming mode with RES held: a console line is harmless here).
class FusePlanSink {
 public:
  virtual ~FusePlanSink() = default;
  virtual void Planned(const FusePlan& plan) = 0;
};

// Which writes of the plan this step makes: the fuses, the lock bits or both (in that order).
// A run with an upload writes the fuses before it and the lock bits after everything else.
enum class FuseStage { Fuses, Lock, Both };

// How the step ended.
enum class FuseOutcome {
  NotRun,
  ReadsDisagree,  // the three readings of the bytes were not the same: nothing written
  Refused,        // the judge refused the request: nothing written
  Unchanged,      // the chip held the request already: nothing written
  Written,        // written, read back and equal
  Mismatch,       // written, but the read-back differs (under the bits that exist)
  BusyTooLong,    // RDY/BSY still busy past kWriteBusyLimitMs after a write
};

// The step: reads the fuse and lock bytes three times (each reading confirmed by a signature
// byte, read again after a stop), judges the request against them, tells `sink`, and writes
// what its stage allows. After a write that moves the clock it enters programming mode again,
// so that the read-back and whatever follows in --fast run at the clock now in force; then the
// bytes are read back and compared under the bits that exist.
class FuseWriteStep final : public ProgrammingStep {
 public:
  FuseWriteStep(const FuseRequest& request, FuseStage stage, bool pollReady, FusePlanSink* sink)
      : request_(request), stage_(stage), pollReady_(pollReady), sink_(sink) {}
  bool Run(ChipSession& chip) override;

  FusePlan plan;
  FuseOutcome outcome = FuseOutcome::NotRun;
  // The three readings (ReadsDisagree: the first two that differ are readings[0] and [i]).
  FuseBytes readings[3];
  FuseBytes readBack;
  bool reentered = false;  // programming mode entered again after a clock change
  double busyMs = 0;       // BusyTooLong: how long the chip still said busy
  ReadReport report;

 private:
  bool ReadFuses(ChipSession& chip, bool last, FuseBytes& bytes);
  bool WaitWritten(ChipSession& chip);

  FuseRequest request_;
  FuseStage stage_;
  bool pollReady_;
  FusePlanSink* sink_;
};

// The lock mode of a lock byte: 1 (no lock), 2 (LB1: no more programming) or 3 (LB1 and LB2:
// no verification either); 0 for the reserved setting (LB2 alone).
int LockMode(std::uint8_t lockBits);

}  // namespace quobin
