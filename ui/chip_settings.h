// The choices of the "Chip" menu that outlive a run of the program: the read-back after an
// upload, the fast profile for the Upload button, and runs through an FTDI cable in bit-bang.
// They are kept in a settings file of their own beside "Delmic.ini", which keeps its one line.
// Plain standard C++, no Qt.
#pragma once

#include <string>
#include <string_view>

namespace quobin {

inline constexpr const char* kChipSettingsFileName = "Chip.ini";

struct ChipSettings {
  bool verifyAfterUpload = false;  // "Nach dem Hochladen prüfen"
  bool fastUpload = false;         // "Schnell hochladen"
  bool ftdiBitbang = false;        // "FTDI-Bitbang"
};

// The choices in force; all off at program start, until the file is read.
extern ChipSettings CurrentChipSettings;
// Back to the program-start state, for tests.
void ResetChipSettings();

// The file's text: one line per choice, "name=1" or "name=0", each ended by CR LF.
std::string ChipSettingsText(const ChipSettings& settings);
// The choices a text gives: a line "name=1" ticks that choice; anything else (a missing line,
// another value, an unknown name) leaves it off.
ChipSettings ChipSettingsFromText(std::string_view text);
// The file's choices; all off when it cannot be read or is no plain file.
ChipSettings ReadChipSettings(const std::string& path);
// Replaces the file whole (see WriteFileAtomically); false when it could not.
bool WriteChipSettings(const std::string& path, const ChipSettings& settings);

}  // namespace quobin
