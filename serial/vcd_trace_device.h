// A SerialDevice decorator that writes every line change and every CTS sample, with its time
// on the clock, to a Value Change Dump file (IEEE 1364), which PulseView and GTKWave open.
// On a real port it shows what the adapter does to the timing of the bit-serial exchange.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "serial/serial_device.h"

namespace quobin {

// One dump: the header once, then the changes in time order. Shared by the devices a port
// opens one after the other, so a reopen continues the same file.
class VcdTrace {
 public:
  explicit VcdTrace(std::unique_ptr<std::ostream> out);
  ~VcdTrace();

  // Signals of the dump.
  enum Signal { kDtr, kRts, kBreak, kCts, kCtsSample, kTxByte, kRxByte, kSignalCount };
  // Records a value of a signal at timeMs (times before the last one are written as the last).
  void Change(Signal signal, unsigned value, double timeMs);
  // Toggles the sample marker and records the CTS level read.
  void Sample(bool cts, double timeMs);
  bool ok() const;

 private:
  void Header();
  std::unique_ptr<std::ostream> out_;
  std::int64_t lastNs_ = -1;
  unsigned values_[kSignalCount] = {};
  bool sampleMarker_ = false;
};

class VcdTraceDevice final : public SerialDevice {
 public:
  VcdTraceDevice(std::unique_ptr<SerialDevice> inner, std::shared_ptr<VcdTrace> trace);

  bool Configure(std::string_view controlString) override;
  LineSettings CurrentSettings() const override;
  bool ApplySettings(const LineSettings& settings) override;
  void SetTimeouts(std::uint32_t constantMs) override;
  void SendByte(std::uint8_t value) override;
  int ReadByte() override;
  void Purge() override;
  std::uint32_t InputCount() override;
  void SetDtr(bool on) override;
  void SetRts(bool on) override;
  void SetBreak(bool on) override;
  bool ReadCts() override;
  bool Vanished() const override;
  std::string LineCallError() const override;

 private:
  std::unique_ptr<SerialDevice> inner_;
  std::shared_ptr<VcdTrace> trace_;
};

}  // namespace quobin
