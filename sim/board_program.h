// What runs on the simulated board's chip and talks over the data lines: the interface
// firmware model, or a program uploaded into the chip. The board calls it with the bytes
// the tool sends and serialises its replies on the line at the port's byte time.
#pragma once

#include <cstdint>
#include <vector>

namespace quobin::sim {

struct TimedByte {
  double timeMs;  // earliest time the byte may start on the line
  std::uint8_t value;
};

class BoardProgram {
 public:
  virtual ~BoardProgram() = default;
  // The chip began running (supply on and reset released) at timeMs.
  virtual void Start(double timeMs) { (void)timeMs; }
  // The chip stopped (supply off or reset held) at timeMs.
  virtual void Stop(double timeMs) { (void)timeMs; }
  // A byte from the tool, received completely at timeMs; replies are appended in order.
  virtual void Receive(std::uint8_t byte, double timeMs, std::vector<TimedByte>& replies) = 0;
  // Runs the program on up to timeMs. The board calls it before every line event it acts on;
  // a board process also calls it often while nothing happens (LEDs blink meanwhile).
  virtual void Advance(double timeMs) { (void)timeMs; }
  // The levels the chip drives on PB0..PB4 (bit n is PBn), and which pins it drives.
  virtual std::uint8_t OutputLevels() const { return 0; }
  virtual std::uint8_t OutputDirections() const { return 0; }
};

}  // namespace quobin::sim
