/*
 * Turns the line calls made on a wrapped port into a Value Change Dump. The device passes each
 * call to the inner device and, for line calls, CTS readings and frame marks, then reports the
 * level and the clock time to the trace. The trace maps each report to its port and chip signals
 * and drops levels that have not changed. Since the trace keeps the last time and levels itself,
 * devices that share it one after another continue one dump.
 */
#include "serial/vcd_trace_device.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string_view>

#include "serial/clock.h"

namespace quobin {

namespace {

constexpr double kNsPerMs = 1e6;

// The Signal enumerators index this table, so rows must keep their order. Identifier codes must
// differ, because changes name a signal by its code alone.
struct SignalInfo {
  const char* scope;
  const char* id;  // VCD identifier code
  const char* name;
  bool initial;  // the level before the first change: the port opens with DTR, RTS and break off
};

// In the order of VcdTrace's signals, scopes kept together.
constexpr SignalInfo kSignals[] = {
    {"port", "!", "dtr", false},
    {"port", "\"", "rts", false},
    {"port", "#", "txd_break", false},
    {"port", "$", "cts", false},
    {"port", "%", "cts_sample", false},
    {"chip", "(", "MOSI", true},  // DTR off: the driver stage puts a 1 on MOSI
    {"chip", ")", "SCK", false},
    {"chip", "*", "MISO", false},
    {"chip", "+", "FRAME", true},  // high: no instruction shifting
};

// A one-bit change has no space between value and code: dtr going high is "1!".
void WriteLevel(std::ostream& out, int signal, bool level) {
  out << (level ? '1' : '0') << kSignals[signal].id << '\n';
}

}  // namespace

VcdTrace::VcdTrace(std::unique_ptr<std::ostream> out) : out_(std::move(out)) {
  // This catches a missing row, not rows in the wrong order.
  static_assert(std::size(kSignals) == kSignalCount);
  for (int i = 0; i < kSignalCount; ++i) levels_[i] = kSignals[i].initial;
  Header();
}

VcdTrace::~VcdTrace() {
  out_->flush();
}

bool VcdTrace::ok() const {
  return static_cast<bool>(*out_);
}

void VcdTrace::Header() {
  std::ostream& o = *out_;
  o << "$version quobin serial line trace $end\n$timescale 1 ns $end\n";
  const char* scope = nullptr;
  for (const SignalInfo& s : kSignals) {
    // A new scope opens whenever the name differs from the row before, which is why rows of one
    // scope must be adjacent.
    if (scope == nullptr || std::string_view(scope) != s.scope) {
      if (scope != nullptr) o << "$upscope $end\n";
      scope = s.scope;
      o << "$scope module " << scope << " $end\n";
    }
    o << "$var wire 1 " << s.id << ' ' << s.name << " $end\n";
  }
  o << "$upscope $end\n$enddefinitions $end\n";
}

void VcdTrace::Stamp(double timeMs) {
  // Rounds to whole nanoseconds, so 1.5 ms becomes 1500000. Negative times become 0, as a negative
  // lastNs_ marks a dump not yet started.
  std::int64_t ns = std::max<std::int64_t>(0, std::llround(timeMs * kNsPerMs));
  if (lastNs_ < 0) {
    *out_ << "#0\n$dumpvars\n";
    for (int i = 0; i < kSignalCount; ++i) WriteLevel(*out_, i, levels_[i]);
    *out_ << "$end\n";
    lastNs_ = 0;
  }
  ns = std::max(ns, lastNs_);
  // Changes at the same nanosecond share one stamp. If the first call is Dtr(true) at 2 ms, the
  // "#0" block is followed by "#2000000", "1!" and "0(".
  if (ns != lastNs_) *out_ << '#' << ns << '\n';
  lastNs_ = ns;
}

void VcdTrace::Change(Signal signal, bool level, double timeMs) {
  // Before the dump has started, even an unchanged level goes on to Stamp, so that the initial
  // levels get written.
  if (lastNs_ >= 0 && levels_[signal] == level) return;
  Stamp(timeMs);
  if (levels_[signal] == level) return;  // the initial levels just written hold it
  levels_[signal] = level;
  WriteLevel(*out_, signal, level);
}

void VcdTrace::Dtr(bool on, double timeMs) {
  Change(kDtr, on, timeMs);
  Change(kMosi, !on, timeMs);
}

void VcdTrace::Rts(bool on, double timeMs) {
  Change(kRts, on, timeMs);
}

void VcdTrace::Break(bool on, double timeMs) {
  Change(kBreak, on, timeMs);
  Change(kSck, on, timeMs);
}

void VcdTrace::Sample(bool cts, double timeMs) {
  Change(kCts, cts, timeMs);
  Change(kMiso, cts, timeMs);
  // The toggle makes repeated readings of one level visible: three low readings in a row leave cts
  // flat but flip this signal three times.
  Change(kCtsSample, !levels_[kCtsSample], timeMs);
}

void VcdTrace::Frame(bool inFrame, double timeMs) {
  Change(kFrame, !inFrame, timeMs);
}

VcdTraceDevice::VcdTraceDevice(std::unique_ptr<SerialDevice> inner, std::shared_ptr<VcdTrace> trace)
    : inner_(std::move(inner)), trace_(std::move(trace)) {}

// Forwarded explicitly, because the base version would parse the string itself and bypass an inner
// device with its own parsing, such as the Win32 one.
bool VcdTraceDevice::Configure(std::string_view controlString) {
  return inner_->Configure(controlString);
}

LineSettings VcdTraceDevice::CurrentSettings() const {
  return inner_->CurrentSettings();
}

bool VcdTraceDevice::ApplySettings(const LineSettings& settings) {
  return inner_->ApplySettings(settings);
}

void VcdTraceDevice::SetTimeouts(std::uint32_t constantMs) {
  inner_->SetTimeouts(constantMs);
}

void VcdTraceDevice::SendByte(std::uint8_t value) {
  inner_->SendByte(value);
}

int VcdTraceDevice::ReadByte() {
  return inner_->ReadByte();
}

void VcdTraceDevice::Purge() {
  inner_->Purge();
}

std::uint32_t VcdTraceDevice::InputCount() {
  return inner_->InputCount();
}

void VcdTraceDevice::SetDtr(bool on) {
  // The clock is read after the inner call returns, so the time spent in that call shows in the
  // dump.
  inner_->SetDtr(on);
  trace_->Dtr(on, ClockMs());
}

void VcdTraceDevice::SetRts(bool on) {
  inner_->SetRts(on);
  trace_->Rts(on, ClockMs());
}

void VcdTraceDevice::SetBreak(bool on) {
  inner_->SetBreak(on);
  trace_->Break(on, ClockMs());
}

bool VcdTraceDevice::ReadCts() {
  const bool cts = inner_->ReadCts();
  trace_->Sample(cts, ClockMs());
  return cts;
}

void VcdTraceDevice::MarkFrame(bool inFrame) {
  // The mark is passed on as well, so an inner device that records frames still gets it.
  inner_->MarkFrame(inFrame);
  trace_->Frame(inFrame, ClockMs());
}

bool VcdTraceDevice::Vanished() const {
  return inner_->Vanished();
}

std::string VcdTraceDevice::LineCallError() const {
  return inner_->LineCallError();
}

int VcdTraceDevice::LineCallErrorNumber() const {
  return inner_->LineCallErrorNumber();
}

}  // namespace quobin
