#include "ui/settings_file.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>

namespace quobin {

namespace {

constexpr char kCr = '\r';
constexpr char kEndOfFile = 26;         // Ctrl-Z ends a text file as well as its real end does
constexpr std::size_t kDigitIndex = 3;  // "COM" then the number
constexpr std::size_t kMostDigits = 9;  // more would overflow; no port has a number that long
constexpr int kTempNameTries = 16;      // fresh names tried before giving up

}  // namespace

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

std::string WordOf(std::string_view line) {
  std::size_t end = 0;
  while (end < line.size() && end < kBadWordKept) {
    const unsigned char c = static_cast<unsigned char>(line[end]);
    if (c <= ' ' || c == ':' || c == ',' || c == 0x7F) break;
    ++end;
  }
  return std::string(end > 0 ? line.substr(0, end) : line.substr(0, kBadWordKept));
}

}  // namespace

SettingsPort PortFromSettingsLine(std::string_view line) {
  SettingsPort port;
  if (line.empty()) return port;
  std::size_t end = kDigitIndex;
  while (end < line.size() && IsDigit(line[end])) ++end;
  const std::size_t digits = end - std::min(end, kDigitIndex);
  std::int64_t value = 0;
  for (std::size_t i = kDigitIndex; i < end && digits <= kMostDigits; ++i) {
    value = value * 10 + (line[i] - '0');
  }
  if (digits == 0 || digits > kMostDigits || value > kHighestComPort) {
    port.badWord = WordOf(line);
    return port;
  }
  port.number = static_cast<std::int32_t>(value);
  return port;
}

std::int32_t PortNumberFromSettingsLine(std::string_view line) {
  return PortFromSettingsLine(line).number;
}

std::optional<std::string> ReadSettingsFirstLine(const std::string& path) {
  // Only a plain file (or a link to one) is a settings file. POSIX lets a folder be opened
  // for reading (every read then fails), and opening a named pipe for reading waits for a
  // writer that may never come, holding up the start-up; both count as a file that cannot be
  // opened, as on Windows.
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return std::nullopt;
  std::string line;
  int c;
  while (line.size() < kSettingsLineKept && (c = std::fgetc(file)) != EOF) {
    if (c == kCr || c == kEndOfFile) break;
    line.push_back(static_cast<char>(c));
  }
  // A read error ends the line where it happened, like the end of the file.
  std::fclose(file);
  return line;
}

std::string SettingsLineFor(std::int32_t portNumber) {
  return "COM" + std::to_string(portNumber) + "\r\n";
}

namespace {

// The file written where it is, for a folder that takes no new file beside it. An existing
// file is overwritten from its start and only then cut to the new length, so a write that
// fails half-way leaves the new bytes over the old ones, never an empty file; a file that did
// not exist is made and, when its write fails, removed again.
bool WriteInPlace(const std::filesystem::path& target, std::string_view content, bool existed) {
  std::error_code error;
  std::FILE* file = std::fopen(target.string().c_str(), existed ? "r+b" : "wbx");
  if (file == nullptr) return false;
  bool ok = std::fwrite(content.data(), 1, content.size(), file) == content.size();
  ok = (std::fflush(file) == 0) && ok;
  ok = (std::fclose(file) == 0) && ok;
  if (!ok) {
    if (!existed) std::filesystem::remove(target, error);
    return false;
  }
  std::filesystem::resize_file(target, content.size(), error);
  return !error;
}

}  // namespace

bool WriteFileAtomically(const std::string& path, std::string_view content) {
  namespace fs = std::filesystem;
  std::error_code error;
  // A link is followed, so the file it leads to gets the new content and the link stays.
  fs::path target(path);
  if (fs::is_symlink(target, error)) {
    target = fs::weakly_canonical(target, error);
    if (error) return false;
  }
  // A file that exists but cannot be opened for writing (read-only, a folder) stays as it
  // is, as it would if it were opened and rewritten in place.
  const bool existed = fs::exists(target, error);
  if (existed) {
    std::FILE* probe = std::fopen(target.string().c_str(), "r+b");
    if (probe == nullptr) return false;
    std::fclose(probe);
  }
  std::random_device entropy;
  std::FILE* file = nullptr;
  fs::path temp;
  for (int i = 0; i < kTempNameTries && file == nullptr; ++i) {
    temp = target;
    temp += ".tmp" + std::to_string(entropy() & 0xFFFFFFu);
    file = std::fopen(temp.string().c_str(), "wbx");  // x: never reuse an existing file
  }
  // A folder the user may not create files in, holding a file the user may write: the file
  // is rewritten where it is.
  if (file == nullptr) return WriteInPlace(target, content, existed);
  bool ok = std::fwrite(content.data(), 1, content.size(), file) == content.size();
  ok = (std::fflush(file) == 0) && ok;
  ok = (std::fclose(file) == 0) && ok;
  // The new file takes the old one's permissions (a file kept private stays private); it was
  // made with the defaults of the process.
  if (ok && existed) {
    const fs::perms kept = fs::status(target, error).permissions();
    if (!error) fs::permissions(temp, kept, fs::perm_options::replace, error);
    ok = !error;
  }
  if (ok) {
    fs::rename(temp, target, error);
    ok = !error;
  }
  if (!ok) fs::remove(temp, error);
  return ok;
}

}  // namespace quobin
