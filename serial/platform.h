// What each platform backend (posix/, win32/) provides to the core. One file per backend
// implements all of it; nothing outside the backends depends on the platform.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "serial/serial_device.h"

namespace quobin::platform {

std::int64_t CounterFrequency();
std::int64_t CounterRead();

// Best effort; each call of PriorityNormal undoes what the last PriorityRealtime did.
void PriorityRealtime();
void PriorityNormal();

// The device a name reaches, opened for exclusive use with DTR and RTS off, or nullptr.
std::unique_ptr<SerialDevice> OpenDevice(const std::string& name);
// Opens a device by its path (a tty, a link to one); nullptr when it cannot be opened.
std::unique_ptr<SerialDevice> OpenDevicePath(const std::string& path);
// Connects to the Unix socket of a simulated board (quobin-board); nullptr when nobody serves it.
std::unique_ptr<SerialDevice> OpenBoardSocket(const std::string& path);
// In words, what a name reaches ("/dev/ttyUSB0 (link ./COM1)", "simulated board ./COM3").
std::string DescribeDevice(const std::string& name);

}  // namespace quobin::platform
