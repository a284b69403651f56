// A SerialDevice decorator that writes every line change and every CTS sample, with its time
// on the clock, to a Value Change Dump file (IEEE 1364), which PulseView, sigrok-cli and
// GTKWave open. On a real port it shows what the adapter does to the timing of the bit-serial
// exchange.
//
// The dump holds one-bit wires only, as sigrok takes nothing else. Scope `port`: the lines as
// the PC sets and reads them (dtr, rts, txd_break, cts, and cts_sample, which toggles at every
// CTS reading). Scope `chip`: the same exchange as the ATtiny13 sees it through the board, so
// that an SPI decoder in mode 3 (clock idle high, data taken on the rising edge) reads the
// instructions: MOSI (DTR off is a 1), SCK (the break state), MISO (CTS as sampled) and FRAME
// (low while the four bytes of one instruction shift, the decoder's chip select).
// Bytes sent and received are left out: sigrok's reader stops at the first vector value and at
// the first comment among the changes, and the programming sequence exchanges no bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "serial/serial_device.h"

namespace quobin {

// One dump: the header once, then the changes in time order. Shared by the devices a port
// opens one after the other, so a reopen continues the same file. Times before the last one
// written are written as the last.
class VcdTrace {
 public:
  explicit VcdTrace(std::unique_ptr<std::ostream> out);
  ~VcdTrace();

  void Dtr(bool on, double timeMs);         // dtr and MOSI
  void Rts(bool on, double timeMs);         // rts
  void Break(bool on, double timeMs);       // txd_break and SCK
  void Sample(bool cts, double timeMs);     // cts and MISO; toggles cts_sample
  void Frame(bool inFrame, double timeMs);  // FRAME falls for an instruction, rises after it
  bool ok() const;

 private:
  enum Signal { kDtr, kRts, kBreak, kCts, kCtsSample, kMosi, kSck, kMiso, kFrame, kSignalCount };

  void Header();
  // Moves the dump to timeMs; the first call writes the levels the lines start from.
  void Stamp(double timeMs);
  // Writes a signal's new level; an unchanged level writes nothing.
  void Change(Signal signal, bool level, double timeMs);

  std::unique_ptr<std::ostream> out_;
  std::int64_t lastNs_ = -1;
  bool levels_[kSignalCount];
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
  void MarkFrame(bool inFrame) override;
  bool Vanished() const override;
  std::string LineCallError() const override;
  int LineCallErrorNumber() const override;

 private:
  std::unique_ptr<SerialDevice> inner_;
  std::shared_ptr<VcdTrace> trace_;
};

}  // namespace quobin
