#include <bitset>

#include "isp/isp.h"
#include "isp/run.h"

namespace quobin {

using namespace isp_run;

namespace {

// The bytes written, read back: false with EepromMismatch at the first that differs.
bool ReadBackEqual(Run& run, const EepromImage& image, EepromResult& result) {
  std::array<std::uint8_t, kEepromBytes> back{};
  if (!run.ReadEepromConfirmed(back, image.given, false)) return false;
  for (int a = 0; a < kEepromBytes; ++a) {
    const auto i = static_cast<std::size_t>(a);
    if (image.given[i] && back[i] != image.bytes[i]) {
      result.failedAt = RunStep::EepromByte(a);
      result.written = image.bytes[i];
      result.read = back[i];
      return run.Fail(FlashFailure::EepromMismatch);
    }
  }
  return true;
}

}  // namespace

EepromResult ProgramEeprom(const FlashProfile& profile, const EepromImage& image) {
  EepromResult result;
  if (RunGuard::Active()) return result;
  RunGuard guard(profile);
  result.failure = FlashFailure::None;
  Run run(profile, result);
  OpenSession(profile);
  if (run.EnterAtStart() && run.WriteEeprom(image)) ReadBackEqual(run, image, result);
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
