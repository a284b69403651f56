// The bit-serial byte exchange with the board's ATtiny13 over the modem lines: DTR is the data
// to the chip, the break state of TXD its clock, CTS the data back. Its timing (the phase, the
// order of a bit's line calls, where CTS is read) and the slow-port exchange's settings.
#pragma once

#include <cstdint>

#include "chip/board_wiring.h"
#include "isp/port_timing.h"

namespace quobin {

// The phase of the window's exchange, kIspPhaseMs, is a fact of the board (chip/board_wiring.h).
inline constexpr int kIspBitsPerByte = 8;

// The byte shifted in from CTS by the last IspTransferByte(value), first bit read as the most
// significant: 0 to 255. A view for that call's callers; the run itself takes the byte the
// exchange returns.
extern std::int32_t IspResponse;

// Shifts `value` (0 to 255) out on DTR, most significant bit first (DTR off for a 1 bit),
// clocking each bit with one released phase of the break, and shifts the chip's byte in from
// CTS into IspResponse, sampling once per bit at the end of the released phase. Returns with
// DTR on and the break on.
void IspTransferByte(std::int32_t value);

// Where a bit's CTS reading falls.
enum class CtsSample {
  // At the end of the released phase, just before SCK rises: the window's exchange.
  EndOfClock,
  // Right after DTR is back on, with RES held and SCK high. The chip changes MISO only when SCK
  // falls, so the bit it put there still stands until the next bit's clock phase; a reading
  // that takes long (a socket's round trip, a USB adapter's transfer) then lengthens no
  // DTR-off window.
  DtrOn,
};

// The order of a bit's line calls.
enum class BitOrder {
  // The data on DTR first, then SCK low for a phase and high again, then DTR back on: DTR is
  // off for three phases of a 1 bit and the calls between them. The window's exchange.
  DataFirst,
  // SCK falls first; the data stands on DTR only around the rise, a phase of set-up before it
  // and a phase of hold after it (the data sheet's tOVSH and tSHOX, one and two cycles, so a
  // phase longer than two cycles covers them); CTS is read with DTR back on and SCK high,
  // where MISO holds until SCK falls. DTR is off for two phases and two calls (the rise and
  // DTR back on), so a port whose calls take a few tenths of a millisecond can still keep a
  // 1 bit inside the board's reset hold. SCK is low and high at least two phases each.
  ClockFirst,
};

// A CTS that comes from the adapter's status reports (Linux's pl2303 and ch341 drivers): a
// reading gives the level of the last report, up to a report period old. A reading that must
// see the bit the chip put out at SCK's fall waits until the level changes (a report newer
// than the fall has come) or a whole period has passed since the fall (whatever report is held
// then is newer). The period is measured as the run goes: the longest wait after which a
// change was seen, rounded up to whole USB frames and one frame more; until kJudgedSamples
// changes were seen, kLongestReportPeriodMs is assumed.
inline constexpr double kLongestReportPeriodMs = 16;
inline constexpr double kUsbFrameMs = 1;
struct CtsReports {
  bool fromReports = false;
  double periodMs = kLongestReportPeriodMs;
  double longestLagMs = 0;  // the longest wait after a fall that ended in a change
  int changes = 0;          // changes seen within a wait
  // Saw a change `lagMs` after the fall: the period follows the longest of them.
  void ChangeSeen(double lagMs);
};

// The exchange for a port whose line calls are slow, once RES is held (by a wire to GND, or a
// C1 large enough for the calls): no line call that leaves a line as it is (a 0 bit is SCK low
// and high, a 1 bit also turns DTR off where it is on), no wait that the calls already cover
// (each phase counts from the return of the call that made its change, and is as long as the
// chip needs, `phaseMs`), CTS read only where an answer is used, with DTR on and SCK high
// (MISO holds until SCK falls). DTR stays off across 1 bits in a row while the stretch stays
// under `dtrOffLimitMs` (a stretch the run has seen RES survive); else DTR comes back on in
// between. An instruction ends with DTR on and the break on, as every exchange does.
struct SlowPortExchange {
  double dtrOffLimitMs = 0;
  CtsReports* reports = nullptr;  // CTS from status reports: readings wait for a fresh one
};

// The exchange's timing: each of the four phases of a bit lasts at least phaseMs (in the
// window's order DTR stays off at most three phases in a 1 bit and SCK is low one phase and
// high three; see BitOrder for the other), and CTS is read
// where `sample` says. With a monitor, each bit also reads the clock around its line calls and
// reports its DTR-off stretch, its break-off call and its CTS reading there; without one the
// exchange makes no call beyond its line calls and waits.
struct IspTiming {
  double phaseMs = kIspPhaseMs;
  CtsSample sample = CtsSample::EndOfClock;
  PortMonitor* monitor = nullptr;
  BitOrder order = BitOrder::DataFirst;  // ClockFirst reads CTS with DTR on, whatever `sample`
  // The slow-port exchange (see SlowPortExchange): set, it replaces `order` and `sample`.
  const SlowPortExchange* slow = nullptr;
};
struct IspLink;
// The exchange at `timing` through `link`'s port and clock; returns the byte shifted in
// (IspResponse is left as it is).
std::int32_t IspTransferByte(const IspLink& link, std::int32_t value, const IspTiming& timing);
// The same through the module's port (ModulePortLink, isp/link.h).
std::int32_t IspTransferByte(std::int32_t value, const IspTiming& timing);

}  // namespace quobin
