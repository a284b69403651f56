#include "app/flash/check_port.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "isp/isp.h"
#include "serial/clock.h"
#include "serial/device_control.h"
#include "serial/platform.h"
#include "serial/port.h"

namespace quobin::flash {

namespace {

// Timed calls of each kind: enough for a median and a worst that mean something, few enough
// for a second or so on an adapter whose call is a millisecond USB transfer.
constexpr int kTimedCalls = 300;
// The board's reset node lets RES rise about 1 ms after DTR goes off.
constexpr double kBoardResetHoldMs = 1.0;
// The phases of a bit with the data on DTR: set-up, clock, clock back.
constexpr int kDataWindowPhases = 3;
// The line calls of one bit: DTR to the data and back on, the break released and set, CTS.
constexpr int kDtrCallsPerBit = 2, kBreakCallsPerBit = 2, kCtsCallsPerBit = 1;

struct CallTimes {
  std::vector<double> ms;
  double Median() const {
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    return sorted.empty() ? 0 : sorted[sorted.size() / 2];
  }
  double Worst() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
};

template <typename Call>
void Time(CallTimes& times, Call call) {
  const double before = ClockMs();
  call();
  times.ms.push_back(ClockMs() - before);
}

std::string Ms(double ms) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f ms", ms);
  return buf;
}

// What the port reaches, in words.
std::string PortDescription(const Options& o) {
  std::error_code ec;
  if (IsComName(o.port)) return o.port + ": " + platform::DescribeDevice(o.port);
  if (std::filesystem::is_socket(o.port, ec)) return o.port + ": simulated board " + o.port;
  return o.port;
}

bool ReachesBoardSocket(const Options& o) {
  std::error_code ec;
  return std::filesystem::is_socket(
      IsComName(o.port) ? "./" + ComPortName(ComPortNumber(o.port)) : o.port, ec);
}

}  // namespace

int CheckPort(const Options& o) {
  std::cout << "port " << PortDescription(o) << "\n";
  if (ReachesBoardSocket(o)) {
    std::cout << "the port is the socket of a simulated board (quobin-board): the times below "
                 "are the socket's, each call a message to the board program\n";
  }
  // The board without supply, and DTR on between the timed changes: RES stays low, and the
  // break changes (SCK) reach no chip in programming context, so nothing is shifted in.
  PortSetRts(0);
  PortSetTxd(0);
  PortSetDtr(1);
  if (!PortLineCallError().empty()) {
    std::cout << "the port's device refused the modem-line calls (" << PortLineCallError()
              << "): it has no DTR, RTS, break and CTS to program a chip with\n";
    return kExitFailed;
  }
  CallTimes dtr, brk, cts;
  PriorityRealtime();
  // Between the timed calls DTR is on, where an upload lets the platform pause the run (a
  // move to another processor, the kernel's real-time budget): the same here, so that the
  // times are those an upload's calls meet.
  for (int i = 0; i < kTimedCalls / 2; ++i) {
    Time(dtr, [] { PortSetDtr(0); });  // off only until the next call
    Time(dtr, [] { PortSetDtr(1); });
    PauseAtSafePoint();
  }
  for (int i = 0; i < kTimedCalls / 2; ++i) {
    Time(brk, [] { PortSetTxd(1); });
    Time(brk, [] { PortSetTxd(0); });
    PauseAtSafePoint();
  }
  for (int i = 0; i < kTimedCalls; ++i) {
    Time(cts, [] { PortReadCts(); });
    PauseAtSafePoint();
  }
  PriorityNormal();
  // The lines as an upload leaves them: the board powered, running its program.
  PortSetTxd(0);
  PortSetDtr(0);
  PortSetRts(1);
  if (PortVanished() != 0) {
    std::cout << "the port went away while its calls were timed\n";
    return kExitFailed;
  }

  std::printf("%-14s %10s %10s   (%d calls each)\n", "line call", "median", "worst", kTimedCalls);
  for (const auto& [name, t] : {std::pair<const char*, const CallTimes*>{"DTR change", &dtr},
                                {"break change", &brk},
                                {"CTS reading", &cts}}) {
    std::printf("%-14s %10s %10s\n", name, Ms(t->Median()).c_str(), Ms(t->Worst()).c_str());
  }
  std::fflush(stdout);

  // DTR off in a 1 bit: from the DTR call that sets the data to the one that puts DTR back on,
  // three phases and the calls between them; the two DTR calls count about one between them
  // (the line changes somewhere inside each). In a pulse: the off half and the next DTR call.
  auto bitWindow = [&](double d, double b, double c) {
    return kDataWindowPhases * kIspPhaseMs + 2 * b + c + d;
  };
  const double bitTypical = bitWindow(dtr.Median(), brk.Median(), cts.Median());
  const double bitWorst = bitWindow(dtr.Worst(), brk.Worst(), cts.Worst());
  const double pulseTypical = kPulseHalfMs + dtr.Median();
  const double pulseWorst = kPulseHalfMs + dtr.Worst();
  const double byteMs =
      kIspBitsPerByte * (4 * kIspPhaseMs + kDtrCallsPerBit * dtr.Median() +
                         kBreakCallsPerBit * brk.Median() + kCtsCallsPerBit * cts.Median());
  std::cout << "DTR off in a 1 bit: " << Ms(bitTypical) << " as a rule, " << Ms(bitWorst)
            << " at worst (0.45 ms of waits, the break-off, CTS and break-on calls, a DTR call)\n"
            << "DTR off in a pulse: " << Ms(pulseTypical) << " as a rule, " << Ms(pulseWorst)
            << " at worst (0.2 ms of wait and a DTR call)\n";
  char perByte[96];
  std::snprintf(perByte, sizeof perByte,
                "a byte to the chip takes about %.1f ms on this port (4.8 ms of waits)\n", byteMs);
  std::cout << perByte;

  const char* hold = "the board's reset hold of about 1 ms";
  if (bitTypical >= kBoardResetHoldMs || pulseTypical >= kBoardResetHoldMs) {
    std::string parts = bitTypical >= kBoardResetHoldMs ? "every 1 bit of every instruction" : "";
    if (pulseTypical >= kBoardResetHoldMs)
      parts += std::string(parts.empty() ? "" : " and ") + "every pulse of the reset trains";
    std::cout << "verdict: this port resets the chip: " << parts << " keeps DTR off longer than "
              << hold << ", so RES rises and the chip leaves programming mode; programming "
              << "through this port fails\n";
    return kExitFailed;
  }
  if (bitWorst >= kBoardResetHoldMs || pulseWorst >= kBoardResetHoldMs) {
    std::cout << "verdict: as a rule DTR stays off inside " << hold << ", but the slowest calls "
              << "seen would stretch "
              << (bitWorst >= kBoardResetHoldMs ? "a 1 bit" : "the off half of a pulse")
              << " past it and reset the chip there; a run notices that at its next check and "
              << "enters programming mode again, at the cost of that page\n";
    return kExitProgrammed;
  }
  std::cout << "verdict: DTR stays off at most " << Ms(std::max(bitWorst, pulseWorst))
            << ", inside " << hold << ": this port can program the board\n";
  return kExitProgrammed;
}

}  // namespace quobin::flash
