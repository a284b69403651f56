// What a simulated board's device tells and takes beyond the calls of a port: the adapter model
// its calls go through, how long the CTS level it read last holds, and the time its own process
// lost. A device that stands for a simulated board (or in front of one) implements it beside
// SerialDevice; a real port does not, and the functions below then give what a port gives.
#pragma once

#include <limits>
#include <string>

#include "serial/serial_device.h"

namespace quobin {

class SimulatedLines {
 public:
  virtual ~SimulatedLines() = default;

  // The name of the simulated board's model of the serial adapter its calls go through
  // ("ft232r", see adapter::FindModel); empty for a board on a native port. Each front end
  // words the model itself.
  virtual std::string ModelledAdapter() const { return {}; }

  // Until when, on the clock this device's calls act on, the CTS level it read last stays as
  // it is if no line call changes anything: +infinity for good, a moment, or -infinity for no
  // promise at all. A simulated board knows its chip (the board socket reads CTS ahead with it).
  virtual double CtsHoldsUntilMs() { return -std::numeric_limits<double>::infinity(); }

  // A simulated board served over a socket: its process took `ms` longer than a prompt one to
  // take the tool's CTS question now being answered. Time a board on a real port never takes
  // is not held against the tool's line timing; other devices ignore it.
  virtual void ExcuseOwnDelay(double /*ms*/) {}
};

// The simulated lines of `device`; nullptr for a real port and for no device.
inline SimulatedLines* SimulatedLinesOf(SerialDevice* device) {
  return dynamic_cast<SimulatedLines*>(device);
}
inline const SimulatedLines* SimulatedLinesOf(const SerialDevice* device) {
  return dynamic_cast<const SimulatedLines*>(device);
}

// The hooks of `device`, or what a real port gives: no model, no promise on CTS, nothing
// excused.
inline std::string ModelledAdapterOf(const SerialDevice* device) {
  const SimulatedLines* lines = SimulatedLinesOf(device);
  return lines ? lines->ModelledAdapter() : std::string();
}
inline double CtsHoldsUntilMsOf(SerialDevice& device) {
  SimulatedLines* lines = SimulatedLinesOf(&device);
  return lines ? lines->CtsHoldsUntilMs() : -std::numeric_limits<double>::infinity();
}
inline void ExcuseOwnDelayOf(SerialDevice& device, double ms) {
  if (SimulatedLines* lines = SimulatedLinesOf(&device)) lines->ExcuseOwnDelay(ms);
}

}  // namespace quobin
