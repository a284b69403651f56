#include "hex/hex_records.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "hex/hex_image.h"

namespace quobin {

namespace {

constexpr std::uint8_t kTypeData = 0x00;
constexpr std::uint8_t kTypeEnd = 0x01;
constexpr std::uint8_t kTypeSegmentAddress = 0x02;
constexpr std::uint8_t kTypeStartSegment = 0x03;
constexpr std::uint8_t kTypeLinearAddress = 0x04;
constexpr std::uint8_t kTypeStartLinear = 0x05;
// Length, address (two bytes), type and checksum around the data.
constexpr std::size_t kRecordOverhead = 5;
constexpr int kSegmentShift = 4;  // an extended segment address counts 16-byte paragraphs
constexpr int kLinearShift = 16;

int Digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool Fail(std::string& error, std::size_t line, const std::string& why) {
  error = "line " + std::to_string(line) + ": " + why;
  return false;
}

}  // namespace

bool ParseHexData(std::string_view text, HexData& data, std::string& error) {
  data = HexData{};
  std::uint32_t base = 0;
  std::size_t lineNumber = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    // CR LF, LF or CR end a line.
    pos = end;
    if (pos < text.size() && text[pos] == '\r') ++pos;
    if (pos < text.size() && text[pos] == '\n') ++pos;
    ++lineNumber;
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    if (line.empty()) continue;
    if (line[0] != ':') return Fail(error, lineNumber, "no ':' at the start");
    if (line.size() % 2 == 0) return Fail(error, lineNumber, "an odd number of digits");
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 1; i + 1 < line.size(); i += 2) {
      const int high = Digit(line[i]), low = Digit(line[i + 1]);
      if (high < 0 || low < 0) return Fail(error, lineNumber, "not a hexadecimal digit");
      bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    if (bytes.size() < kRecordOverhead || bytes.size() != kRecordOverhead + bytes[0])
      return Fail(error, lineNumber, "the length does not match the record");
    std::uint8_t sum = 0;
    for (std::uint8_t b : bytes) sum = static_cast<std::uint8_t>(sum + b);
    if (sum != 0) return Fail(error, lineNumber, "checksum does not match");
    const std::uint32_t offset = (static_cast<std::uint32_t>(bytes[1]) << 8) | bytes[2];
    const std::uint8_t type = bytes[3];
    const std::uint8_t* payload = bytes.data() + 4;
    const std::size_t length = bytes[0];
    switch (type) {
      case kTypeData:
        for (std::size_t i = 0; i < length; ++i)
          data.bytes[base + ((offset + i) & 0xFFFFu)] = payload[i];
        break;
      case kTypeEnd:
        return true;
      case kTypeSegmentAddress:
      case kTypeLinearAddress: {
        if (length != 2) return Fail(error, lineNumber, "an address record of other than 2 bytes");
        const std::uint32_t value = (static_cast<std::uint32_t>(payload[0]) << 8) | payload[1];
        base = type == kTypeSegmentAddress ? value << kSegmentShift : value << kLinearShift;
        ++data.addressRecords;
        break;
      }
      case kTypeStartSegment:
      case kTypeStartLinear:
        break;
      default:
        return Fail(error, lineNumber, "record type " + std::to_string(type) + " is unknown");
    }
  }
  error = "no end record";
  return false;
}

bool ReadHexData(const std::string& path, HexData& data, std::string& error) {
  errno = 0;
  if (!MayOpenAsHexFile(path)) {
    error = errno == EISDIR ? std::strerror(errno) : "not a regular file";
    return false;
  }
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    error = errno ? std::strerror(errno) : "cannot be opened";
    return false;
  }
  std::string text;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  const bool failed = std::ferror(f) != 0;
  const int readErrno = errno;
  std::fclose(f);
  if (failed) {
    error = std::strerror(readErrno);  // a folder, a device that went away
    return false;
  }
  return ParseHexData(text, data, error);
}

}  // namespace quobin
