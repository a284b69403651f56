// The program's one serial port and its operations. Plain functions over one module-level
// port: none takes a port argument, none throws, none shows anything; results are the only
// report (1 or 0, a byte 0 to 255 or -1, a count). With no port open every operation does
// nothing: sends send nothing, reads return -1 at once, the count is 0.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "serial/serial_device.h"

namespace quobin {

// Closes any open port, opens the device named by what comes before the first colon of
// `settings` ("COM12" of "COM12:9600,N,8,1") for exclusive use, applies its line settings (DTR and
// RTS off, no break) and sets the time-out constant to 10 ms. 1: open and configured; 0: not open,
// or open but the settings were refused (the port then stays open with the settings it had). A name
// that names no port
// ("COM257", "COMx", "COM0") opens nothing: no resolver is asked, and the failure names it.
int PortOpen(std::string_view settings);
// A one-byte read waits at most c + 1 ms; a one-byte write gives up after c + 10 ms.
void PortSetTimeouts(std::int32_t c);
void PortClose();
// Sends value mod 256.
void PortSendByte(std::int32_t value);
// 0 to 255: the next received byte; -1: none within the read time-out (at once if no port).
int PortReadByte();
// Discards the bytes waiting to be sent, then those received and not read.
void PortPurge();
std::uint32_t PortInputCount();
// 0 releases the line, any other value asserts it.
void PortSetDtr(std::int32_t on);
void PortSetRts(std::int32_t on);
void PortSetTxd(std::int32_t on);  // on: break (spacing); off: idle (marking)
// 1: CTS on; 0: off, or no port open.
int PortReadCts();
// 1 while the four bytes of one programming instruction shift, 0 after them. Changes no line:
// a traced port records it, so that the trace frames each instruction.
void PortMarkFrame(std::int32_t inFrame);
// 1 when the open port's device has gone since it was opened (an unplugged adapter, a board
// that closed its connection); 0 otherwise, also with no port open.
int PortVanished();
// The system's reason when the open port's device went; empty otherwise, also with no port.
std::string PortVanishedCause();
// The last open that found no device: the name it was given ("COM3") and the system's error
// number of that attempt (0 when the system gave none, as for a file named COM3). Its name is
// empty when the last open found its device, and before any open.
struct PortOpenFailure {
  std::string name;
  int error = 0;
};
PortOpenFailure LastPortOpenFailure();
// The system's reason when the open port's device refused a modem-line call (a pseudo-terminal
// has no modem lines); empty when every line call was taken, also with no port open.
std::string PortLineCallError();
// Its system error number (errno), 0 when there is none or the system gives no such number.
int PortLineCallErrorNumber();

// --- A port as a value ------------------------------------------------------------------

// The lines and state of one port's device, as the operations above give them, for code that
// is handed the port it drives rather than reaching for the module's. It owns nothing: it
// reads through a device the caller keeps, or through a slot (the module's own) whose device
// may be opened and closed while the Port lives. With no device every operation does nothing,
// as the module's operations do with no port open.
class Port {
 public:
  Port() = default;
  explicit Port(SerialDevice* device) : device_(device) {}
  explicit Port(const std::unique_ptr<SerialDevice>& slot) : slot_(&slot) {}

  SerialDevice* Device() const { return slot_ != nullptr ? slot_->get() : device_; }
  // The device's sequencer when it plays whole runs of line states; nullptr otherwise.
  LineSequencer* Sequencer() const;

  // 0 releases the line, any other value asserts it; SetTxd on: break (spacing).
  void SetDtr(std::int32_t on) const;
  void SetRts(std::int32_t on) const;
  void SetTxd(std::int32_t on) const;
  // 1: CTS on; 0: off, or no device.
  int ReadCts() const;
  void MarkFrame(std::int32_t inFrame) const;
  void Purge() const;
  int Vanished() const;
  std::string VanishedCause() const;
  std::string LineCallError() const;
  int LineCallErrorNumber() const;
  // The last open that found no device, for the module's port (LastPortOpenFailure); empty
  // for a device handed over, which no open of this module looked for.
  PortOpenFailure OpenFailure() const;

 private:
  SerialDevice* device_ = nullptr;
  const std::unique_ptr<SerialDevice>* slot_ = nullptr;
};

// The module's port as a Port: follows whatever PortOpen and PortClose leave open.
Port ModulePort();

// --- The default open sequence ----------------------------------------------------------

// The time-out constant a program sets once it has opened its port for use.
inline constexpr std::int32_t kDefaultTimeoutMs = 300;

// What RTS, the board's supply, is left at by the default open.
enum class RtsAfterOpen { kOn, kOff };

// Opens COMn with the settings every program uses ("COMn:9600,N,8,1"), then sets the time-out
// constant to 300 ms and RTS on (the board powered) or, when asked, leaves RTS off. Both are
// set even when the open failed, where with no port open they do nothing. PortOpen's result.
int PortOpenDefault(int portNumber, RtsAfterOpen rts = RtsAfterOpen::kOn);

// --- Where device names lead -------------------------------------------------------------

// Turns a device name ("COM1" to "COM256", in any case) into an open device, or nullptr when it
// cannot be opened (absent, held by another program).
using DeviceResolver = std::function<std::unique_ptr<SerialDevice>(const std::string& name)>;

// Replaces the resolver; an empty function restores the platform's own. Returns the old one.
DeviceResolver SetDeviceResolver(DeviceResolver resolver);

// The platform's resolution of a name (the backend's): see serial/platform.h.
std::unique_ptr<SerialDevice> ResolvePlatformDevice(const std::string& name);

// --- For the programs and tests that own the process --------------------------------------

// The open device, or nullptr. Owned by the port module.
SerialDevice* PortDevice();
// The open device's sequencer when it plays whole runs of line states; nullptr otherwise.
LineSequencer* PortSequencer();
// The time-out constant in force (10 after every open).
std::int32_t PortTimeoutConstant();

}  // namespace quobin
