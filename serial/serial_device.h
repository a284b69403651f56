// One serial port as the rest of the program sees it: byte I/O with time-outs and direct
// control of the modem lines. Backends (POSIX termios, Win32), the recording device of the
// tests and the simulated board all implement it; the port module holds one of them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace quobin {

// Line settings of a port: the fields a device-control string sets.
struct LineSettings {
  long baud = 9600;
  char parity = 'N';  // N, O, E, M or S
  int dataBits = 8;
  int stopBits = 1;

  bool operator==(const LineSettings&) const = default;
};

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

  // A one-byte read waits at most c + 1 ms, a one-byte write gives up after c + 10 ms.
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

  // True once the device has gone while open (an unplugged adapter, a closed board
  // connection): every call then fails without notice. Devices that cannot vanish say false.
  virtual bool Vanished() const { return false; }

  // The system's reason text of the first line call the port refused (empty when none was).
  virtual std::string LineCallError() const { return {}; }
};

}  // namespace quobin
