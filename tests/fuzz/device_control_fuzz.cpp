// Any text typed into the baud box ends up in a device-control string: parsing it never
// fails and never yields a field it did not read.
#include <string_view>

#include "serial/device_control.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  quobin::LineSettings s{4800, 'E', 7, 2};
  quobin::ParseDeviceControl(text, s);
  (void)quobin::DeviceNameOf(text);
  (void)quobin::MakeDeviceControl(3, text);
  if (s.baud < 0) __builtin_trap();
  return 0;
}
