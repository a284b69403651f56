#include <bitset>

#include "isp/isp.h"
#include "isp/run.h"

namespace quobin {

using namespace isp_run;

EepromResult ProgramEeprom(const FlashProfile& profile, const EepromImage& image) {
  EepromResult result;
  if (RunGuard::Active()) return result;
  RunGuard guard(profile);
  result.failure = FlashFailure::None;
  Run run(profile, result);
  OpenSession(profile);
  if (run.EnterAtStart() && run.WriteEepromBytes(image))
    run.ReadBackEeprom(image, &result.written, &result.read);
  CloseSession(profile, result.ok(), guard);
  return result;
}

EepromResult ReadEeprom(const FlashProfile& profile,
                        std::array<std::uint8_t, kEepromBytes>& eeprom) {
  EepromResult result;
  if (RunGuard::Active()) return result;
  RunGuard guard(profile);
  result.failure = FlashFailure::None;
  Run run(profile, result);
  OpenSession(profile);
  if (run.EnterAtStart()) {
    std::bitset<kEepromBytes> all;
    run.ReadEepromConfirmed(eeprom, all.set(), true);
  }
  CloseSession(profile, result.ok(), guard);
  return result;
}

}  // namespace quobin
