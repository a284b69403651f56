// One serial port as the rest of the program sees it: byte I/O with time-outs and direct
// control of the modem lines. Backends (POSIX termios, Win32), the recording device of the
// tests and the simulated board all implement it; the port module holds one of them. What only
// a simulated board tells or takes is link/simulated_lines.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "chip/board_wiring.h"

namespace quobin {

class LineSequencer;

// Line settings of a port: the fields a device-control string sets; the board's 9600 8N1 until
// set.
struct LineSettings {
  long baud = kBoardBaud;
  char parity = kBoardParity;  // N, O, E, M or S
  int dataBits = kBoardDataBits;
  int stopBits = kBoardStopBits;

  bool operator==(const LineSettings&) const = default;
};

// The time-outs of a one-byte transfer beyond the constant of SetTimeouts: the per-byte
// multipliers of a Windows COM port's time-outs (COMMTIMEOUTS), 1 ms for a read, 10 ms for a
// write, which every device keeps.
inline constexpr std::uint32_t kReadPerByteMs = 1;
inline constexpr std::uint32_t kWritePerByteMs = 10;

class SerialDevice {
 public:
  virtual ~SerialDevice() = default;

  // Parses the whole device-control string over the port's current settings and applies the
  // result with the fixed configuration every open uses (byte-transparent, no flow control,
  // DTR and RTS under program control). True when the port accepted it; on false the port
  // keeps the settings it had. The default parses with ParseDeviceControl.
  virtual bool Configure(std::string_view controlString);

  // The port's settings as they stand, and applying new ones (false: refused, old ones kept).
  virtual LineSettings CurrentSettings() const = 0;
  virtual bool ApplySettings(const LineSettings& settings) = 0;

  // A one-byte read waits at most c + kReadPerByteMs, a one-byte write gives up after
  // c + kWritePerByteMs.
  virtual void SetTimeouts(std::uint32_t constantMs) = 0;

  // Hands one byte to the transmitter, abandoning it after the write time-out.
  virtual void SendByte(std::uint8_t value) = 0;
  // The oldest received byte, waiting at most the read time-out; -1 when none came.
  virtual int ReadByte() = 0;
  // Discards the bytes waiting to be sent, then the bytes received and not yet read.
  virtual void Purge() = 0;
  // Received bytes waiting to be read.
  virtual std::uint32_t InputCount() = 0;

  // Each line call acts on the wire before it returns: no deferral, no caching.
  virtual void SetDtr(bool on) = 0;
  virtual void SetRts(bool on) = 0;
  virtual void SetBreak(bool on) = 0;  // on: transmit line held at spacing
  virtual bool ReadCts() = 0;          // sampled at the moment of the call

  // A mark from the programming sequence, nothing on the wire: true while the four bytes of
  // one instruction shift, false once they have. A line trace records it so that a protocol
  // decoder frames the bytes by it as by a chip select; other devices ignore it.
  virtual void MarkFrame(bool /*inFrame*/) {}

  // True once the device has gone while open (an unplugged adapter, a closed board
  // connection): every call then fails without notice. Devices that cannot vanish say false.
  virtual bool Vanished() const { return false; }
  // What the system said when the device went (a USB library's error text); empty when it has
  // not gone or gave no reason.
  virtual std::string VanishedCause() const { return {}; }

  // A device that plays whole runs of line states on its own clock (serial/line_sequence.h);
  // nullptr for one whose line calls act one by one, as the calls above say.
  virtual LineSequencer* Sequencer() { return nullptr; }

  // The system's reason text of the first modem-line call (DTR, RTS, break, CTS) the device
  // refused while it was there, such as a pseudo-terminal's "Inappropriate ioctl for device";
  // empty when every line call was taken.
  virtual std::string LineCallError() const { return {}; }
  // That refusal's system error number (errno: ENOTTY, EOPNOTSUPP), for front ends that word
  // the reason themselves; 0 when there was none or the system gives no such number.
  virtual int LineCallErrorNumber() const { return 0; }
};

}  // namespace quobin
