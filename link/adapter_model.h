// The serial adapters people put between a PC and the board, as figures: how long each line
// call takes, when within it the line changes, what a CTS read reports and what becomes of a
// break. One table for both ends of a simulated board: the board program (quobin-board
// --adapter NAME) plays the part of the adapter that acts on its own (status reports, a faked
// break ending by itself), and the tool's socket device the part that a driver's call plays
// in the tool (AdapterDevice). No primary source gives these times; docs/adapters.md gives
// the reasoning behind every figure, and a measurement on a real adapter decides.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace quobin::adapter {

// How long one call takes: drawn evenly between the two figures, in ms. {0, 0}: the call
// costs what the port's own call costs (a few microseconds), and nothing is added.
struct CallTime {
  double fromMs = 0;
  double toMs = 0;
};

// What a CTS read reports.
enum class CtsReport {
  kSampled,       // each read is a request: the adapter samples the pin within the call
  kStatusReport,  // the driver returns the level of the adapter's last status report
  kAlwaysOn,      // the driver reports CTS on whatever the pin does
};

// What a break call does.
enum class BreakHandling {
  kDriven,   // the adapter holds TXD at space from the set's request until the clear's
  kFaked,    // a NUL at the lowest rate: space for kFakedSpaceMs, then mark by itself; the
             // set returns at once, the clear waits until kFakedClearMs after the set
  kRefused,  // the call fails at once and the line stays as it is
};

// A faked break is one NUL at 46 baud, the adapter's lowest rate: the start bit and eight 0
// bits keep the line at space for 9 / 46 s, and the clear waits 11 bit times (the 10 bits
// of the frame and one more) before it puts the rate back.
inline constexpr double kFakedBreakBaud = 46;
inline constexpr double kFakedSpaceMs = 9 * 1000.0 / kFakedBreakBaud;   // 195.7 ms
inline constexpr double kFakedClearMs = 11 * 1000.0 / kFakedBreakBaud;  // 239.1 ms

struct Model {
  std::string_view name;       // the value of --adapter
  std::uint8_t code;           // how the board names it to the tool; never given to another
  std::string_view standsFor;  // what it stands for, in a few words
  CallTime lineCall;           // a DTR, RTS or break call: one request each on USB
  CallTime ctsCall;            // a CTS read
  // Where within a call the adapter acts on the line or samples CTS, as a share of the call:
  // the request waits for its slot on the bus, the adapter acts on it, and the rest of the
  // call is the request's status stage and the wake-up of the caller.
  double actsAtShare;
  CtsReport cts;
  double reportEveryMs;  // kStatusReport: the adapter reports its modem inputs this often
  BreakHandling breaks;
  // The driver applies an RTS change only with the next DTR call (even one that keeps DTR's
  // level); the RTS call itself returns at once.
  bool rtsWithNextDtr;
  // kRefused: the system's reason text the refused call gives.
  std::string_view refusal;
};

// Every model, `native` first (the default: a UART on the PC's own bus).
const std::vector<Model>& Models();
// The model of that name or code; nullptr for none.
const Model* FindModel(std::string_view name);
const Model* ModelOfCode(std::uint8_t code);
const Model& NativeModel();
// The names, comma-separated, for messages and help texts.
std::string ModelNames();

// Call times drawn from a seed: the same seed gives the same times, call for call, on any
// platform (a 64-bit Mersenne Twister, whose output the language fixes, turned into a share
// by its top 53 bits).
class Draws {
 public:
  explicit Draws(std::uint64_t seed) : engine_(seed) {}
  // A time between the figure's bounds.
  double Time(const CallTime& figure);
  // A share in [0, 1).
  double Share();

 private:
  std::mt19937_64 engine_;
};

}  // namespace quobin::adapter
