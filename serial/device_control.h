// The device-control string "COMn:baud,parity,data,stop" that opens a port.
#pragma once

#include <string>
#include <string_view>

#include "serial/serial_device.h"

namespace quobin {

// The highest COM port Windows numbers: its port database holds COM1 to COM256.
inline constexpr int kHighestComPort = 256;

// 1 to 256 for the port names "COM1" to "COM256" in any case ("com3" is COM3; no leading zero,
// "COM03" is no port, as Windows has none of that name); 0 for every other name. The one rule
// for what names a port, in every program.
int ComPortNumber(std::string_view name);
// "COM1" to "COM256" for 1 to 256: the name as the platform looks it up.
std::string ComPortName(int portNumber);
// Whether a name is meant as a COM port: "COM" in any case and nothing that makes it a path
// (no '/', '\\' or '.'). "COM257", "COMx" and "COM0" are meant as ports and name none;
// "./COMx" is a path.
bool LooksLikeComName(std::string_view name);

// "COM0" in any case: the word for no port (what the settings file holds after a choice that
// failed).
bool IsNoPortName(std::string_view name);

// The device a control string names: what comes before its first colon ("COM1:9600,N,8,1"
// gives "COM1", "COM12:9600,N,8,1" gives "COM12"); a string without one is the name as a whole.
std::string DeviceNameOf(std::string_view controlString);

// Parses the line settings of the whole string over `settings`. A leading "COMn:" (any number
// of digits) is skipped; then comma-separated fields baud, parity letter, data bits, stop
// bits. A field that does not parse, or is missing, leaves its value in `settings` as it was.
// Values are not checked against what a port offers: applying them is the device's affair.
void ParseDeviceControl(std::string_view controlString, LineSettings& settings);

// The settings a PC serial port offers: the rates 110 to 256000 baud of its UART, 5 to 8
// data bits, 1 or 2 stop bits. Ports that are not hardware (a simulated board, the test
// device) accept these.
bool OfferedByPcPort(const LineSettings& settings);

// The string the port menu and the baud box build: "COM" n ":" baudText ",N,8,1".
std::string MakeDeviceControl(int portNumber, std::string_view baudText);
// The settings every program opens a port with: "COMn:9600,N,8,1".
std::string DefaultDeviceControl(int portNumber);

}  // namespace quobin
