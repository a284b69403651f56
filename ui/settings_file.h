// The settings file "Delmic.ini": one line, "COM" and the port number, ended by CR LF.
// Plain standard C++, no Qt, so the reader can be fuzzed on its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "serial/device_control.h"

namespace quobin {

inline constexpr const char* kSettingsFileName = "Delmic.ini";

// What a first line names. Its number is the run of decimal digits that begins at its fourth
// character ("COM5" 5, "COM12" 12, "XYZ7" 7); the first three characters are not examined,
// nor what follows the digits, so a line of one digit reads as it always has.
struct SettingsPort {
  std::int32_t number = 0;  // 1 to kHighestComPort (256): the port; 0: no port
  // The line's word when it names no port ("COM257", "COMx", "COM"): cut at the first blank,
  // colon, comma or control character, at most kBadWordKept characters. Empty for "COM0", the
  // file's word for no port, and for an empty line.
  std::string badWord;
};
inline constexpr std::size_t kBadWordKept = 32;
SettingsPort PortFromSettingsLine(std::string_view line);
// Its number alone: 0 for a line that names no port.
std::int32_t PortNumberFromSettingsLine(std::string_view line);

// The first line of the file: the bytes before the first CR, before a byte 26, or up to the
// end of the file (a LF does not end it). nullopt when the file cannot be opened or is no
// plain file (a folder, a named pipe, a device). At most
// kSettingsLineKept bytes are kept and read, since only the number at the fourth counts.
inline constexpr std::size_t kSettingsLineKept = 256;
std::optional<std::string> ReadSettingsFirstLine(const std::string& path);

// The line written for a port number: "COM" and the number in decimal, then CR LF.
std::string SettingsLineFor(std::int32_t portNumber);

// Writes `content` as the whole file at `path`: into a new file in the same directory, then
// renamed over the old one, so the file is either the old one or the new one, never empty
// or cut short; the new file keeps the old one's permissions. A link is followed to the file
// it names. false, with nothing changed, when an existing file cannot be opened for writing,
// or the new file cannot be written or renamed. Where no new file can be made beside it (a
// folder the user may not write into), the file is rewritten in place: overwritten from its
// start, then cut to length, so a write that fails half-way leaves the new bytes over the old
// ones, never an empty file (false then).
bool WriteFileAtomically(const std::string& path, std::string_view content);

}  // namespace quobin
