#include <bitset>

#include "isp/isp.h"
#include "isp/run.h"

namespace quobin {

using namespace isp_run;

FlashResult ProgramEeprom(const FlashProfile& profile, const EepromImage& image) {
  FlashResult result;
  if (RunGuard::Active()) return result;
  RunGuard guard(profile);
  result.failure = FlashFailure::None;
  Run run(profile, result);
  OpenSession(profile);
  if (run.EnterAtStart()) run.WriteEeprom(image);
  CloseSession(profile, result, guard);
  return result;
}

FlashResult ReadEeprom(const FlashProfile& profile,
                       std::array<std::uint8_t, kEepromBytes>& eeprom) {
  FlashResult result;
  if (RunGuard::Active()) return result;
  RunGuard guard(profile);
  result.failure = FlashFailure::None;
  Run run(profile, result);
  OpenSession(profile);
  if (run.EnterAtStart()) {
    std::bitset<kEepromBytes> all;
    run.ReadEepromConfirmed(eeprom, all.set(), true);
  }
  CloseSession(profile, result, guard);
  return result;
}

}  // namespace quobin
