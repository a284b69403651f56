// A serial device for tests: logs every call with its time on the clock, holds the line
// levels, and plays back scripted CTS levels and received bytes. The log lives in a shared
// RecordingBoard, so it survives the device being closed and reopened by the port module.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "serial/port.h"
#include "serial/serial_device.h"

namespace quobin {

enum class LineOp { Open, Close, Configure, Timeouts, Send, Read, Purge, Count, Dtr, Rts, Txd, Cts };

struct LineEvent {
  double timeMs;
  LineOp op;
  long value;  // the level, byte, count or constant; for Configure 1 accepted, 0 refused
};

const char* LineOpName(LineOp op);

class RecordingBoard {
 public:
  // Log and line state.
  std::vector<LineEvent> events;
  bool dtr = false, rts = false, txdBreak = false;
  LineSettings settings{1200, 'N', 8, 1};  // what the "hardware" had before the first open
  std::uint32_t timeoutConstant = 0;
  std::string lastOpenedName;
  int openCount = 0;

  // Which settings the port accepts (default: the usual rates, 5 to 8 data bits, 1 or 2
  // stop bits).
  std::function<bool(const LineSettings&)> accepts;
  // Names that open (default: every name the resolver is asked for).
  std::function<bool(const std::string&)> exists;

  // CTS: scripted readings are used first, one per ReadCts; then ctsLevel(time), or
  // ctsConstant when no function is set.
  std::deque<bool> ctsReadings;
  std::function<bool(double timeMs)> ctsLevel;
  bool ctsConstant = false;

  // Bytes that arrive at the given time on the clock (default: now).
  void Receive(const std::vector<std::uint8_t>& bytes);
  void ReceiveAt(double timeMs, const std::vector<std::uint8_t>& bytes);
  // Called for every byte sent, e.g. to script a reply with Receive.
  std::function<void(std::uint8_t byte)> onSend;

  // The bytes sent, in order.
  std::vector<std::uint8_t> Sent() const;
  // Events of the given kinds as "op:value" tokens separated by spaces, e.g. "dtr:1 txd:0".
  std::string Trace(std::initializer_list<LineOp> ops) const;
  void ClearLog() { events.clear(); }

  // Internal: the receive queue (time available, byte).
  std::deque<std::pair<double, std::uint8_t>> rx;
  void Log(LineOp op, long value);
};

class RecordingDevice final : public SerialDevice {
 public:
  explicit RecordingDevice(std::shared_ptr<RecordingBoard> board);
  ~RecordingDevice() override;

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

 private:
  std::shared_ptr<RecordingBoard> board_;
};

// Installs a resolver that opens recording devices on a fresh board and returns the board.
std::shared_ptr<RecordingBoard> InstallRecordingBoard();

// Logs every call into a RecordingBoard as the recording device does, and passes it on to
// another device, whose answers (CTS, bytes) it returns: the line trace of a run against a
// board that answers as a chip would.
class RecordingTap final : public SerialDevice {
 public:
  RecordingTap(std::unique_ptr<SerialDevice> inner, std::shared_ptr<RecordingBoard> board);
  ~RecordingTap() override;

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
  int LineCallErrorNumber() const override;

 private:
  std::unique_ptr<SerialDevice> inner_;
  std::shared_ptr<RecordingBoard> board_;
};

}  // namespace quobin
