// The device-control string "COMn:baud,parity,data,stop" that opens a port.
#pragma once

#include <string>
#include <string_view>

#include "serial/serial_device.h"

namespace quobin {

// 1 to 9 for the port names "COM1" to "COM9" in any case ("com3" is COM3); 0 for every other
// name. The one rule for what names a port, in every program.
int ComPortNumber(std::string_view name);
// "COM1" to "COM9" for 1 to 9: the name as the platform looks it up.
std::string ComPortName(int portNumber);

// The device a control string names: its first four characters ("COM1:9600,N,8,1" gives
// "COM1", "COM12:..." also "COM1"); a shorter string is the name as a whole.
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
