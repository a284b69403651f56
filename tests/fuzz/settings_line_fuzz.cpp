// Any content of the settings file: reading its first line and the port number from it never
// fails, the number is always 0 to 256, and a line that names no port is named by a word of
// at most kBadWordKept characters (none for a port or "COM0").
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ui/settings_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto check = [](std::string_view line) {
    const quobin::SettingsPort port = quobin::PortFromSettingsLine(line);
    if (port.number < 0 || port.number > quobin::kHighestComPort) std::abort();
    if (port.number != 0 && !port.badWord.empty()) std::abort();
    if (port.badWord.size() > quobin::kBadWordKept) std::abort();
    if (quobin::PortNumberFromSettingsLine(line) != port.number) std::abort();
  };
  check(text);

  static const std::string path = "/tmp/settings_line_fuzz_" + std::to_string(getpid()) + ".ini";
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    auto line = quobin::ReadSettingsFirstLine(path);
    if (!line) std::abort();
    if (line->find('\r') != std::string::npos || line->size() > size) std::abort();
    check(*line);
  }
  return 0;
}
