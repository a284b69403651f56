/*
 * Turns typed fuse values into bytes, judges a write request against what the chip holds, and
 * carries the permitted writes out inside a programming session. JudgeFuses builds a plan without
 * touching the chip; FuseWriteStep::Run feeds it three matching readings, shows the plan to the
 * sink and writes what its stage covers. The results stay in the step's public fields, so a caller
 * reads outcome, plan and readBack after Run returns. Fuse bits are active low throughout: 0 means
 * programmed.
 */
#include "isp/fuses.h"

#include <cstdlib>

#include "serial/clock.h"
#include "serial/port.h"

namespace quobin {

// The base is given to strtoul outright, so "010" is ten and not octal eight. On failure value
// keeps what it held.
bool ParseFuseByte(const std::string& text, std::uint8_t& value) {
  // strtoul itself accepts a leading sign or space, so these are turned away before it runs.
  if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  char* end = nullptr;
  const unsigned long v = std::strtoul(text.c_str() + (hex ? 2 : 0), &end, hex ? 16 : 10);
  // No digits leave end at the start, and trailing characters leave it short of the terminator:
  // "12z" stops at z, a bare "0x" at x. A number too large for unsigned long comes back as its
  // maximum and fails the range test.
  if (end == text.c_str() + (hex ? 2 : 0) || *end != 0 || v > 0xFF) return false;
  value = static_cast<std::uint8_t>(v);
  return true;
}

FuseBytes MaskedFuses(std::uint8_t lowFuse, std::uint8_t highFuse, std::uint8_t lockBits) {
  return {static_cast<std::uint8_t>(lowFuse & kLowFuseMask),
          static_cast<std::uint8_t>(highFuse & kHighFuseMask),
          static_cast<std::uint8_t>(lockBits & kLockBitsMask)};
}

// The mask comes first, so bits that do not exist cannot push a byte into the default case. That
// case is the LB1 bit alone at 1, which means LB2 programmed without LB1.
int LockMode(std::uint8_t lockBits) {
  switch (lockBits & kLockBitsMask) {
    case kLb1Bit | kLb2Bit:
      return 1;
    case kLb2Bit:  // LB1 programmed
      return 2;
    case 0:
      return 3;
    default:
      return 0;
  }
}

namespace {

bool Programmed(std::uint8_t byte, std::uint8_t bit) {
  return (byte & bit) == 0;
}

// Needs wanted and the write flags filled in. Wanted also carries the bytes the request left
// alone, so a forbidden setting already on the chip refuses the plan too. The order of the tests
// decides which reason is reported when several apply.
FuseRefusal Judge(const FusePlan& p) {
  const FuseBytes& w = p.wanted;
  if (Programmed(w.highFuse, kRstdisblBit)) return FuseRefusal::ResetDisabled;
  if (Programmed(w.highFuse, kDwenBit)) return FuseRefusal::DebugWire;
  if ((w.lowFuse & kCkselMask) == kCkselExternal) return FuseRefusal::ExternalClock;
  if ((w.lowFuse ^ p.old.lowFuse) & kSpienBit) return FuseRefusal::SpienChange;
  if (LockMode(w.lockBits) == 0) return FuseRefusal::LockReserved;
  // Lock bits are only ever programmed further: a 1 where the chip has a 0 needs Chip Erase.
  if ((w.lockBits & ~p.old.lockBits) & kLockBitsMask) return FuseRefusal::LockUnprogram;
  // The old lock byte counts here, not the wanted one: a request that sets fuses and LB1 together
  // passes, because Run writes the fuses first. Repeating fuse values the chip already holds
  // passes as well, since nothing would be written.
  if ((p.writeLow || p.writeHigh) && Programmed(p.old.lockBits, kLb1Bit))
    return FuseRefusal::FusesLocked;
  return FuseRefusal::None;
}

}  // namespace

// Expects old to be masked, as MaskedFuses leaves it. The requested bytes are masked the same way,
// so a difference in bits that do not exist never causes a write.
FusePlan JudgeFuses(const FuseBytes& old, const FuseRequest& request) {
  FusePlan p;
  p.old = old;
  p.wanted = old;
  if (request.lowFuse) p.wanted.lowFuse = *request.lowFuse & kLowFuseMask;
  if (request.highFuse) p.wanted.highFuse = *request.highFuse & kHighFuseMask;
  if (request.lockBits) p.wanted.lockBits = *request.lockBits & kLockBitsMask;
  p.writeLow = p.wanted.lowFuse != old.lowFuse;
  p.writeHigh = p.wanted.highFuse != old.highFuse;
  p.writeLock = p.wanted.lockBits != old.lockBits;
  p.refusal = Judge(p);
  // Taken from the wanted byte, so it is also set when the chip is on that oscillator already and
  // no write follows.
  p.slowClock = (p.wanted.lowFuse & kCkselMask) == kCkselWatchdog128k;
  return p;
}

namespace {

// The chip's signature byte 0 after a reading proves it still listened (see chip_access.h).
constexpr int kReadings = 3;

}  // namespace

// The three bytes mean nothing until the chip answers afterwards, so they go into the caller's
// variable only then; after a stop all three are read again.
bool FuseWriteStep::ReadFuses(ChipSession& chip, bool last, FuseBytes& bytes) {
  int attempts = 0;
  while (true) {
    const std::uint8_t low = chip.Exchange(ReadLowFuseInstruction());
    const std::uint8_t high = chip.Exchange(ReadFuseHighInstruction());
    const std::uint8_t lock = chip.Exchange(ReadLockBitsInstruction());
    if (chip.StillListening(last)) {
      bytes = MaskedFuses(low, high, lock);
      return true;
    }
    if (chip.Vanished() || !chip.Reenter(attempts)) return false;
    report.reread.push_back(report.page);
  }
}

bool FuseWriteStep::WaitWritten(ChipSession& chip) {
  if (!pollReady_) {
    chip.Clock().Wait(kFuseWriteMs);  // the instruction ended with DTR on: RES stays held
    return true;
  }
  const double since = chip.Clock().Ms();
  // The bound is tested only after a busy answer, so a chip that reports ready at a late poll
  // still passes. On failure busyMs holds the time of the last busy answer.
  while ((chip.Exchange(PollReadyInstruction()) & kIspBusyBit) != 0) {
    busyMs = chip.Clock().Ms() - since;
    if (busyMs > kWriteBusyLimitMs || chip.Vanished()) return false;
  }
  return true;
}

bool FuseWriteStep::Run(ChipSession& chip) {
  report.began = true;
  // ReadFuses copies this number into report.reread; -1 is no flash page, since those count from
  // 0.
  report.page = -1;
  for (FuseBytes& r : readings) {
    if (!ReadFuses(chip, false, r)) return false;
  }
  for (int i = 1; i < kReadings; ++i) {
    if (!(readings[i] == readings[0])) {
      outcome = FuseOutcome::ReadsDisagree;
      return false;
    }
  }
  plan = JudgeFuses(readings[0], request_);
  // The sink hears of refused and unchanged plans too, because the call precedes both tests.
  if (sink_ != nullptr) sink_->Planned(plan);
  if (!plan.Allowed()) {
    outcome = FuseOutcome::Refused;
    return false;
  }
  // The judge has already ruled on the whole request, whatever the stage: a forbidden lock byte
  // stops the Fuses stage before any fuse is written.
  const bool fuses = stage_ != FuseStage::Lock;
  const bool lock = stage_ != FuseStage::Fuses;
  const bool writeLow = fuses && plan.writeLow;
  const bool writeHigh = fuses && plan.writeHigh;
  const bool writeLock = lock && plan.writeLock;
  // Unchanged speaks for this stage alone; a difference that belongs to the other stage also ends
  // here.
  if (!writeLow && !writeHigh && !writeLock) {
    outcome = FuseOutcome::Unchanged;
    readBack = readings[0];
    return chip.StillListening(true);
  }
  // The fuses first: LB1 programmed would refuse them.
  const auto write = [&](const IspInstruction& instruction) {
    chip.Exchange(instruction);
    if (WaitWritten(chip)) return true;
    outcome = FuseOutcome::BusyTooLong;
    return false;
  };
  if (writeLow && !write(WriteLowFuseInstruction(plan.wanted.lowFuse))) return false;
  // Bits a byte does not have go out as 1, the unprogrammed level the chip reads them at.
  if (writeHigh && !write(WriteHighFuseInstruction(
                       static_cast<std::uint8_t>(plan.wanted.highFuse | ~kHighFuseMask))))
    return false;
  if (writeLow && plan.ClockChanges()) {
    // The chip latched its fuses when it entered programming mode: the new clock is in force
    // only from the next entry, which also tells the run's phases whether they still fit it.
    int attempts = 0;
    // This comes before the lock write, so if the chip cannot be entered at its new clock the lock
    // bits stay as they were.
    if (!chip.Reenter(attempts)) return false;
    reentered = true;
  }
  if (writeLock && !write(WriteLockBitsInstruction(
                       static_cast<std::uint8_t>(plan.wanted.lockBits | ~kLockBitsMask))))
    return false;
  if (!ReadFuses(chip, true, readBack)) return false;
  // Built from the first reading rather than from plan.wanted, since a stage may leave part of the
  // plan unwritten. With the Fuses stage and a new lock byte requested, the old lock byte is still
  // the one expected.
  FuseBytes expected = readings[0];
  if (writeLow) expected.lowFuse = plan.wanted.lowFuse;
  if (writeHigh) expected.highFuse = plan.wanted.highFuse;
  if (writeLock) expected.lockBits = plan.wanted.lockBits;
  outcome = readBack == expected ? FuseOutcome::Written : FuseOutcome::Mismatch;
  return outcome == FuseOutcome::Written;
}

}  // namespace quobin
