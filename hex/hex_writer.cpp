/*
 * Builds Intel HEX text from a block of bytes and puts it on disk. The text is finished in memory
 * before a file is opened, and the rename happens only after both the write and the close
 * succeeded. On failure the caller finds the first error in errno.
 */
#include "hex/hex_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "hex/hex_image.h"
#include "hex/hex_text.h"

namespace quobin {

namespace {

using namespace hex_text;

constexpr const char* kLineEnd = "\r\n";
// Beside the target, so the rename stays within one file system and replaces it in one step.
constexpr const char* kTemporarySuffix = ".partial";

// ":LLAAAATT<data>CC".
void AppendRecord(std::string& text, unsigned address, int type, const std::uint8_t* data,
                  std::size_t count) {
  // The checksum covers the address as two separate bytes. For the end record the sum is 1, which
  // gives ":00000001FF".
  unsigned sum = static_cast<unsigned>(count) + (address >> 8) + (address & 0xFF) +
                 static_cast<unsigned>(type);
  text += kStartCode;
  text += ByteToHexPair(static_cast<int>(count));
  text += ByteToHexPair(static_cast<int>(address >> 8));
  text += ByteToHexPair(static_cast<int>(address & 0xFF));
  text += ByteToHexPair(type);
  for (std::size_t i = 0; i < count; ++i) {
    text += ByteToHexPair(data[i]);
    sum += data[i];
  }
  text += ByteToHexPair(Checksum(sum));
  text += kLineEnd;
}

}  // namespace

std::string HexFileText(const std::uint8_t* data, std::size_t size) {
  // With this limit the last record starts at 0xFFF0 at most, so its address fits four digits.
  size = std::min(size, kHexMaxBytes);
  std::string text;
  for (std::size_t at = 0; at < size; at += kHexRecordBytes) {
    AppendRecord(text, static_cast<unsigned>(at), kDataRecord, data + at,
                 std::min(kHexRecordBytes, size - at));
  }
  AppendRecord(text, 0, kEndRecord, nullptr, 0);
  return text;
}

bool WriteHexFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
  const std::string text = HexFileText(data, size);
  const std::string temporary = path + kTemporarySuffix;
  std::FILE* f = std::fopen(temporary.c_str(), "wb");
  if (!f) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  int error = written ? 0 : errno;
  // Buffered bytes may be written out only at the close, so a failure here counts as a failed
  // write; an earlier error is kept.
  if (std::fclose(f) != 0 && error == 0) error = errno;
  std::error_code ec;
  if (written && error == 0) {
    std::filesystem::rename(temporary, path, ec);
    if (!ec) return true;
    error = ec.value();
  }
  std::filesystem::remove(temporary, ec);
  // Set last, since removing the file may change errno.
  errno = error;
  return false;
}

}  // namespace quobin
