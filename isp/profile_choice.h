// The programming profile a run asks for, from quobin-flash's options or the window's "Chip"
// menu: the upload, bootloader or fast profile, with what the run changes in it.
#pragma once

#include <functional>
#include <optional>

#include "isp/profiles.h"

namespace quobin {

struct ProfileChoice {
  // The fast profile (RDY/BSY polled, phases of `fastPhaseMs` once the clock is known);
  // without it the bootloader's or the upload panel's.
  bool fast = false;
  // RES held to ground by hand: no restart through the supply (the bootloader's trains when
  // not fast).
  bool bootloader = false;
  double fastPhaseMs = kFastPhaseMs;
  // Each phase of a bit from the first instruction on, in place of the profile's own.
  std::optional<double> phaseMs;
  double resetHoldMs = kBoardResetHoldMs;
  BitOrder order = BitOrder::DataFirst;
  bool slowPort = false;
  // The phase is the tool's own choice, so a chip whose clock is too slow for it is programmed
  // at kIspPhaseMs (see FlashProfile::phaseFitsClock).
  bool phaseFitsClock = false;
  std::function<void()> processMessages;
};

FlashProfile ChooseProfile(const ProfileChoice& choice, StatusSink& status, ProgressSink& progress);

}  // namespace quobin
