// Any content of the settings file: reading its first line and the port number from it never
// fails, and the number is always 0 to 9.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ui/settings_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::int32_t n = quobin::PortNumberFromSettingsLine(text);
  if (n < 0 || n > 9) std::abort();

  static const std::string path = "/tmp/settings_line_fuzz_" + std::to_string(getpid()) + ".ini";
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    auto line = quobin::ReadSettingsFirstLine(path);
    if (!line) std::abort();
    if (line->find('\r') != std::string::npos || line->size() > size) std::abort();
    n = quobin::PortNumberFromSettingsLine(*line);
    if (n < 0 || n > 9) std::abort();
  }
  return 0;
}
