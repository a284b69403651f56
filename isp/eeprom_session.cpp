#include <bitset>

#include "chip/attiny13.h"
#include "isp/flash_result.h"
#include "isp/link.h"
#include "isp/profiles.h"
#include "isp/run.h"
#include "isp/sessions.h"

namespace quobin {

using namespace isp_run;

namespace {

// Whether the chip's lock bits leave the EEPROM to the session: mode 2 (LB1 programmed) takes
// no write, mode 3 (LB2 as well) gives no reading either. `refused` is the step a refusal
// names: the first byte to write, or the reading. The bits stay in the result.
bool LockAllows(Run& run, EepromResult& result, RunStep refused) {
  std::uint8_t lockBits = 0;
  if (!run.ReadLockBitsAtStart(lockBits)) return false;
  result.lockBits = lockBits;
  const bool writing = refused.kind == RunStep::Kind::EepromByte;
  const std::uint8_t ruling = writing ? kLb1Bit : kLockBitsMask;
  if ((lockBits & ruling) != 0) return true;
  result.failedAt = refused;
  return run.Fail(FlashFailure::EepromLocked);
}

int FirstGiven(const EepromImage& image) {
  for (int a = 0; a < kEepromBytes; ++a)
    if (image.given[static_cast<std::size_t>(a)]) return a;
  return 0;
}

}  // namespace

EepromResult ProgramEeprom(const FlashProfile& profile, const EepromImage& image) {
  return ProgramEeprom(ModulePortLink(), profile, image);
}

EepromResult ProgramEeprom(const IspLink& link, const FlashProfile& profile,
                           const EepromImage& image) {
  EepromResult result;
  if (RunGuard::Active()) return result;
  RunGuard guard(link, profile);
  result.failure = FlashFailure::None;
  Run run(link, profile, result);
  OpenSession(link, profile);
  if (run.EnterAtStart() && LockAllows(run, result, RunStep::EepromByte(FirstGiven(image))) &&
      run.WriteEepromBytes(image))
    run.ReadBackEeprom(image, &result.written, &result.read);
  CloseSession(link, profile, result.ok(), guard);
  return result;
}

EepromResult ReadEeprom(const FlashProfile& profile,
                        std::array<std::uint8_t, kEepromBytes>& eeprom) {
  return ReadEeprom(ModulePortLink(), profile, eeprom);
}

EepromResult ReadEeprom(const IspLink& link, const FlashProfile& profile,
                        std::array<std::uint8_t, kEepromBytes>& eeprom) {
  EepromResult result;
  if (RunGuard::Active()) return result;
  RunGuard guard(link, profile);
  result.failure = FlashFailure::None;
  Run run(link, profile, result);
  OpenSession(link, profile);
  if (run.EnterAtStart() && LockAllows(run, result, RunStep::EepromRead())) {
    std::bitset<kEepromBytes> all;
    run.ReadEepromConfirmed(eeprom, all.set(), true);
  }
  CloseSession(link, profile, result.ok(), guard);
  return result;
}

}  // namespace quobin
