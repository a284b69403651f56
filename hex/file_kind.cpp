#include "hex/file_kind.h"

#include <cstdio>
#include <vector>

#include "hex/hex_image.h"
#include "hex/hex_text.h"

namespace quobin {

namespace {

// The start of a file that is read to tell its kind: far more than a text needs to show a
// record line, little enough to read at once.
constexpr std::size_t kHeadBytes = 4096;

constexpr std::string_view kElfMagic =
    "\x7F"
    "ELF";

bool IsTextByte(unsigned char c) {
  // Tab, line ends, form feed and everything from the space up (UTF-8 included); the rest of
  // the control characters stand in binary data only.
  return c >= 0x20 || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

}  // namespace

FileKind GuessFileKind(std::string_view head) {
  if (head.substr(0, kElfMagic.size()) == kElfMagic) return FileKind::Elf;
  bool blank = true, record = false, lineStart = true;
  for (const char ch : head) {
    const auto c = static_cast<unsigned char>(ch);
    if (!IsTextByte(c)) return FileKind::Binary;
    if (c == '\n' || c == '\r') {
      lineStart = true;
      continue;
    }
    if (c == ' ' || c == '\t') continue;  // blanks before a record still leave the line's start
    blank = false;
    if (lineStart && ch == hex_text::kStartCode) record = true;
    lineStart = false;
  }
  if (blank) return FileKind::Empty;
  return record ? FileKind::HexWithoutData : FileKind::Text;
}

FileKind GuessFileKindOfFile(const std::string& path) {
  // A named pipe would hold the open until a writer comes.
  if (!MayOpenAsHexFile(path)) return FileKind::Binary;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return FileKind::Empty;
  std::vector<char> head(kHeadBytes);
  const std::size_t n = std::fread(head.data(), 1, head.size(), f);
  std::fclose(f);
  return GuessFileKind(std::string_view(head.data(), n));
}

}  // namespace quobin
