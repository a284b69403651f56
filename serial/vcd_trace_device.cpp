#include "serial/vcd_trace_device.h"

#include <algorithm>
#include <cmath>

#include "serial/clock.h"

namespace quobin {

namespace {

constexpr double kNsPerMs = 1e6;

struct SignalInfo {
  const char* id;  // VCD identifier code
  int width;
  const char* name;
};

constexpr SignalInfo kSignals[VcdTrace::kSignalCount] = {
    {"!", 1, "dtr"},        {"\"", 1, "rts"},    {"#", 1, "txd_break"}, {"$", 1, "cts"},
    {"%", 1, "cts_sample"}, {"&", 8, "tx_byte"}, {"'", 8, "rx_byte"},
};

void WriteValue(std::ostream& out, int signal, unsigned value) {
  const SignalInfo& s = kSignals[signal];
  if (s.width == 1) {
    out << (value ? '1' : '0') << s.id << '\n';
    return;
  }
  out << 'b';
  for (int bit = s.width - 1; bit >= 0; --bit) out << (((value >> bit) & 1) ? '1' : '0');
  out << ' ' << s.id << '\n';
}

}  // namespace

VcdTrace::VcdTrace(std::unique_ptr<std::ostream> out) : out_(std::move(out)) {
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
  o << "$version quobin serial line trace $end\n$timescale 1 ns $end\n$scope module port $end\n";
  for (const SignalInfo& s : kSignals) {
    o << "$var wire " << s.width << ' ' << s.id << ' ' << s.name << " $end\n";
  }
  o << "$upscope $end\n$enddefinitions $end\n";
}

void VcdTrace::Change(Signal signal, unsigned value, double timeMs) {
  std::int64_t ns = std::max<std::int64_t>(0, std::llround(timeMs * kNsPerMs));
  if (lastNs_ < 0) {
    // The levels before the first change: all low.
    *out_ << "#0\n$dumpvars\n";
    for (int i = 0; i < kSignalCount; ++i) WriteValue(*out_, i, 0);
    *out_ << "$end\n";
    lastNs_ = 0;
  }
  ns = std::max(ns, lastNs_);
  if (ns != lastNs_) *out_ << '#' << ns << '\n';
  lastNs_ = ns;
  values_[signal] = value;
  WriteValue(*out_, signal, value);
}

void VcdTrace::Sample(bool cts, double timeMs) {
  sampleMarker_ = !sampleMarker_;
  Change(kCts, cts ? 1 : 0, timeMs);
  Change(kCtsSample, sampleMarker_ ? 1 : 0, timeMs);
}

VcdTraceDevice::VcdTraceDevice(std::unique_ptr<SerialDevice> inner, std::shared_ptr<VcdTrace> trace)
    : inner_(std::move(inner)), trace_(std::move(trace)) {}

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
  trace_->Change(VcdTrace::kTxByte, value, ClockMs());
}

int VcdTraceDevice::ReadByte() {
  const int b = inner_->ReadByte();
  if (b >= 0) trace_->Change(VcdTrace::kRxByte, static_cast<unsigned>(b), ClockMs());
  return b;
}

void VcdTraceDevice::Purge() {
  inner_->Purge();
}

std::uint32_t VcdTraceDevice::InputCount() {
  return inner_->InputCount();
}

void VcdTraceDevice::SetDtr(bool on) {
  inner_->SetDtr(on);
  trace_->Change(VcdTrace::kDtr, on, ClockMs());
}

void VcdTraceDevice::SetRts(bool on) {
  inner_->SetRts(on);
  trace_->Change(VcdTrace::kRts, on, ClockMs());
}

void VcdTraceDevice::SetBreak(bool on) {
  inner_->SetBreak(on);
  trace_->Change(VcdTrace::kBreak, on, ClockMs());
}

bool VcdTraceDevice::ReadCts() {
  const bool cts = inner_->ReadCts();
  trace_->Sample(cts, ClockMs());
  return cts;
}

bool VcdTraceDevice::Vanished() const {
  return inner_->Vanished();
}

std::string VcdTraceDevice::LineCallError() const {
  return inner_->LineCallError();
}

}  // namespace quobin
