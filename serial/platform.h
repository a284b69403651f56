// What each platform backend (posix/, win32/) provides to the core. The files of one backend
// implement all of it; nothing outside the backends depends on the platform.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "serial/clock.h"
#include "serial/serial_device.h"

namespace quobin::platform {

std::int64_t CounterFrequency();
std::int64_t CounterRead();

// Best effort; each call of PriorityNormal undoes what the last PriorityRealtime did.
void PriorityRealtime();
void PriorityNormal();

// What the kernel will take from the thread that called PriorityRealtime while the raise lasts.
RealtimeLimits RealtimeLimitsNow();
// Moves the calling thread off its processor to the others it could use at the raise, still
// free to move among them (the kernel's placement keeps real-time threads apart);
// PriorityNormal gives it back all of them.
void MoveToQuietProcessor();
// Leaves the processor for about ms.
void SleepMs(double ms);

// Linux (POSIX backend only): the share of each second that a kernel of this release, with
// these real-time throttling settings (sched_rt_runtime_us, -1 for none, of
// sched_rt_period_us), stops a real-time task that never sleeps on one processor.
double LinuxStopShare(const char* release, long rtRuntimeUs, long rtPeriodUs);

// The device a name reaches, opened for exclusive use with DTR and RTS off, or nullptr.
std::unique_ptr<SerialDevice> OpenDevice(const std::string& name);
// Opens a device by its path (a tty, a link to one); nullptr when it cannot be opened.
std::unique_ptr<SerialDevice> OpenDevicePath(const std::string& path);
// Who opens the socket of a simulated board that a COM name's entry is (OpenDevice); the board
// link (link/board_socket.h) installs its client when it is linked. With none installed such a
// name opens nothing.
using BoardSocketOpener = std::unique_ptr<SerialDevice> (*)(const std::string& path);
void SetBoardSocketOpener(BoardSocketOpener opener);
// What a name reaches, found without opening it, for the words each front end gives it.
struct DeviceReach {
  enum class Kind {
    kNoPortName,   // not a COM name
    kMachinePort,  // the machine's own port, `path` ("/dev/ttyS2"; "COM3" on Windows)
    kBoardSocket,  // the socket `entry` ("./COM3") of a simulated board
    kLink,         // the link `entry` to `path` (which may lead nowhere)
    kNotAPort,     // an entry `entry` that is neither a link nor a socket
  };
  Kind kind = Kind::kNoPortName;
  std::string path;
  std::string entry;
};
DeviceReach ReachOf(const std::string& name);
// In words, what a name reaches ("/dev/ttyUSB0 (link ./COM1)", "simulated board ./COM3";
// Windows: the port's kernel device, "\Device\VCP0"); "no device" for a port the system
// does not have, kNoSuchPortName for a name that names no port ("COM257", "COMx").
std::string DescribeDevice(const std::string& name);
inline constexpr char kNoSuchPortName[] = "no port of that name (COM1 to COM256)";

// What the system tells of the adapter behind a serial device; empty fields where it says
// nothing (a pseudo-terminal, a device it does not know).
struct AdapterInfo {
  std::string tty;      // the device's own name: ttyUSB0, ttyACM0, ttyS4; COM3 on Windows
  std::string driver;   // Linux: ftdi_sio, cp210x, pl2303, ch341-uart, cdc_acm, serial (a PCI
                        // 16550), serial8250 (a legacy port); Windows: the port's kernel device
  std::string usbId;    // the USB device's vendor:product, "0403:6001"
  std::string serial;   // the USB device's serial number
  std::string product;  // what the USB device calls itself
  std::string manufacturer;  // and its maker
};
// The adapter that a name (COM1 to COM256, resolved as OpenDevice does) or a device path leads
// to, found without opening it. Linux reads sysfs below `sysfsRoot` ("/sys"; tests give a tree
// of their own): the tty's driver, and the USB device among its parents. Windows reads the
// port's kernel device from the registry and ignores the root.
AdapterInfo DescribeAdapter(const std::string& nameOrPath, const std::string& sysfsRoot);

// A serial port the system has, found without opening it.
struct PortListing {
  int number = 0;       // 1 to 256: the COM name that reaches it; 0: no COM name does (Linux:
                        // a USB tty with no ./COMn link to it)
  std::string name;     // "COM12"; the device's own name ("ttyUSB0") when number is 0
  std::string reaches;  // DescribeDevice's words; the device's path when number is 0
  AdapterInfo adapter;  // as DescribeAdapter tells it
};
// The ports that exist, by number, then the devices no COM name reaches, without opening any.
// Linux: the entries COM1 to COM256 of the working directory that lead to a device or are a
// simulated board's socket; the machine's ports /dev/ttyS{n-1} that sysfs below `sysfsRoot`
// shows with a UART the kernel found (its type is not 0) and no entry COMn overrides; and the
// USB serial devices (ttyUSB, ttyACM) sysfs shows. Windows: the ports the registry lists under
// HARDWARE\DEVICEMAP\SERIALCOMM, each with its kernel device; the root is ignored.
std::vector<PortListing> ListPorts(const std::string& sysfsRoot);

}  // namespace quobin::platform
