/*
 * Works out from the times its callers pass in how long DTR has been off, and so whether RES is
 * still held low.
 */
#include "sim/reset_circuit.h"

namespace quobin::sim {

void ResetCircuit::SetDtr(bool on, double timeMs) {
  // Only the change from on to off starts the stretch; a repeated off must not lengthen the hold.
  if (dtr_ && !on) dtrOffSinceMs_ = timeMs;
  dtr_ = on;
}

void ResetCircuit::ExcuseDtrOff(double ms, double timeMs) {
  if (ms > 0 && !dtr_ && !heldToGround_ && timeMs < dtrOffSinceMs_ + releaseAfterMs_)
    dtrOffSinceMs_ += ms;
}

bool ResetCircuit::ResLow(double timeMs) const {
  return heldToGround_ || dtr_ || timeMs < dtrOffSinceMs_ + releaseAfterMs_;
}

double ResetCircuit::ReleaseTime() const {
  if (heldToGround_ || dtr_) return std::numeric_limits<double>::infinity();
  return dtrOffSinceMs_ + releaseAfterMs_;
}

}  // namespace quobin::sim
