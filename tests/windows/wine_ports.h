// The COM ports that scripts/test-windows maps under Wine, and pulling out the adapter of the
// pullable one. Every port a test opens leads to a path of the script, never to a serial port
// of the machine.
#pragma once

#include <windows.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "serial/serial_device.h"

namespace quobin::wine {

inline constexpr char kMissingPort[] = "COM1";   // a path that does not exist
inline constexpr char kPtyPort[] = "COM2";       // a pty whose far end answers b with 255 - b
inline constexpr char kPullablePort[] = "COM3";  // a pty adapter that a sent byte pulls out
inline constexpr char kHighPort[] = "COM12";     // a pty answering as COM2's, above COM9

// The far end answers within milliseconds; this is for a loaded machine.
inline constexpr ULONGLONG kPullLimitMs = 5000;

inline bool UnderWine() {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Where the prefix's registry maps a port ("" when it does not).
inline std::string Mapping(const char* port) {
  char value[1024] = {};
  DWORD size = sizeof value;
  if (RegGetValueA(HKEY_LOCAL_MACHINE, "Software\\Wine\\Ports", port, RRF_RT_REG_SZ, nullptr, value,
                   &size) != ERROR_SUCCESS) {
    return "";
  }
  return value;
}

// How many times the pullable port's adapter has been pulled out (-1: unreadable). Wine's
// drive Z: is the Unix root.
inline int PullCount() {
  std::string path = "Z:" + Mapping(kPullablePort) + "-pulls";
  std::replace(path.begin(), path.end(), '/', '\\');
  std::ifstream in(path);
  int count = -1;
  in >> count;
  return in ? count : -1;
}

// Pulls out the adapter behind `port`, an open device of kPullablePort: sends the byte that
// does it and returns once its tty has hung up. False when that did not happen in time.
inline bool PullAdapter(SerialDevice& port) {
  const int before = PullCount();
  if (before < 0) return false;
  port.SendByte(0);
  const ULONGLONG start = GetTickCount64();
  while (GetTickCount64() - start < kPullLimitMs) {
    if (PullCount() > before) return true;
    Sleep(1);
  }
  return false;
}

}  // namespace quobin::wine
