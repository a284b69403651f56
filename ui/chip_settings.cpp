/*
 * Turns the three menu choices into a short text and back, and moves that text to and from a file.
 * Writing and parsing share the same key constants, so what one side produces the other
 * recognises. A missing, odd or unreadable file ends in default settings, while a failed write is
 * reported to the caller.
 */
#include "ui/chip_settings.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "ui/settings_file.h"

namespace quobin {

ChipSettings CurrentChipSettings;

void ResetChipSettings() {
  CurrentChipSettings = {};
}

namespace {

constexpr std::string_view kVerifyKey = "NachDemHochladenPruefen";
constexpr std::string_view kFastKey = "SchnellHochladen";
constexpr std::string_view kFtdiKey = "FtdiBitbang";
constexpr std::string_view kLineEnd = "\r\n";
// Three short lines; a file far larger is not this one, and only its start is read.
constexpr std::size_t kLongestFile = 4096;

std::string Line(std::string_view key, bool on) {
  return std::string(key) + (on ? "=1" : "=0") + std::string(kLineEnd);
}

}  // namespace

std::string ChipSettingsText(const ChipSettings& settings) {
  return Line(kVerifyKey, settings.verifyAfterUpload) + Line(kFastKey, settings.fastUpload) +
         Line(kFtdiKey, settings.ftdiBitbang);
}

ChipSettings ChipSettingsFromText(std::string_view text) {
  ChipSettings settings;
  while (!text.empty()) {
    // Cuts at either CR or LF, so the CR LF of a written file leaves an empty line after each
    // choice; it has no "=" and is skipped. Without a line end, the rest of the text is the last
    // line.
    const std::size_t end = text.find_first_of("\r\n");
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, equals);
    // Only the bare "1" counts: "1 " or "true" is off. If a key comes twice, the later line wins.
    const bool on = line.substr(equals + 1) == "1";
    if (key == kVerifyKey) settings.verifyAfterUpload = on;
    if (key == kFastKey) settings.fastUpload = on;
    if (key == kFtdiKey) settings.ftdiBitbang = on;
  }
  return settings;
}

ChipSettings ReadChipSettings(const std::string& path) {
  std::error_code ec;
  // A named pipe would block the start-up, a device would be read: only a plain file counts.
  if (!std::filesystem::is_regular_file(path, ec)) return {};
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string text(kLongestFile, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A short file fills only part of the buffer; without the cut, its zero bytes would be parsed
  // too.
  text.resize(static_cast<std::size_t>(in.gcount()));
  return ChipSettingsFromText(text);
}

bool WriteChipSettings(const std::string& path, const ChipSettings& settings) {
  return WriteFileAtomically(path, ChipSettingsText(settings));
}

}  // namespace quobin
