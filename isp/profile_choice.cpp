/*
 * Builds the FlashProfile for a run: `fast` and `bootloader` pick the base profile, then the
 * caller's own choices are written over it.
 */
#include "isp/profile_choice.h"

namespace quobin {

FlashProfile ChooseProfile(const ProfileChoice& choice, StatusSink& status,
                           ProgressSink& progress) {
  FlashProfile profile;
  if (choice.fast) {
    profile = FastProfile(status, progress, choice.processMessages, choice.fastPhaseMs);
    if (choice.bootloader) profile.restart = kBootloaderRestart;
  } else {
    profile = choice.bootloader ? BootloaderProfile(status, progress, choice.processMessages)
                                : UploadProfile(status, progress, choice.processMessages);
  }
  // Has to follow the base profile, so that a given phase wins even over fastPhaseMs; without one
  // the profile keeps its own.
  if (choice.phaseMs) profile.phaseMs = *choice.phaseMs;
  profile.resetHoldMs = choice.resetHoldMs;
  profile.order = choice.order;
  profile.slowPort = choice.slowPort;
  profile.phaseFitsClock = choice.phaseFitsClock;
  return profile;
}

}  // namespace quobin
