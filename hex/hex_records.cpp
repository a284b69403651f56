/*
 * Reads Intel HEX text strictly into a HexData and leaves the flash image alone. ReadHexData
 * gathers the whole file as text, ParseHexData splits it into lines, and ReadRecord checks and
 * stores one line at a time, while the upper address carries over from line to line. The first
 * line at fault stops the reading and fills the HexDataFailure. Success needs an end record, and
 * text after it is not looked at.
 */
#include "hex/hex_records.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "hex/hex_image.h"
#include "hex/hex_text.h"

namespace quobin {

namespace {

using namespace hex_text;

// A segment value of 0x1000 gives the base 0x10000, as a linear value of 1 does with the shift
// below.
constexpr int kSegmentShift = 4;  // an extended segment address counts 16-byte paragraphs
constexpr int kLinearShift = 16;

int Digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Read asks for the next line; End and Failed both stop the splitter, and ParseHexData tells them
// apart afterwards.
enum class Line { Read, End, Failed };

using Kind = HexDataFailure::Kind;

Line Fail(HexDataFailure& failure, std::size_t line, Kind kind, const std::string& why) {
  failure.kind = kind;
  failure.line = line;
  failure.text = "line " + std::to_string(line) + ": " + why;
  return Line::Failed;
}

// One line of the text into `data`; `base` is the upper address that address records set.
Line ReadRecord(std::string_view line, std::size_t lineNumber, std::uint32_t& base, HexData& data,
                HexDataFailure& error) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  if (line.empty()) return Line::Read;
  if (line[0] != kStartCode)
    return Fail(error, lineNumber, Kind::kNoStartCode, "no ':' at the start");
  // The colon plus whole pairs of digits makes an odd count: ":00000001FF" has 11 characters.
  if (line.size() % 2 == 0)
    return Fail(error, lineNumber, Kind::kOddDigits, "an odd number of digits");
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 1; i + 1 < line.size(); i += 2) {
    const int high = Digit(line[i]), low = Digit(line[i + 1]);
    if (high < 0 || low < 0)
      return Fail(error, lineNumber, Kind::kNotHexDigit, "not a hexadecimal digit");
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  // The first test must stay first: a lone ":" leaves bytes empty, and bytes[0] could not be read.
  if (bytes.size() < kRecordOverhead || bytes.size() != kRecordOverhead + bytes[0])
    return Fail(error, lineNumber, Kind::kLengthMismatch, "the length does not match the record");
  unsigned sum = 0;
  for (std::size_t i = 0; i + 1 < bytes.size(); ++i) sum += bytes[i];
  if (bytes.back() != Checksum(sum))
    return Fail(error, lineNumber, Kind::kBadChecksum, "checksum does not match");
  const std::uint32_t offset = (static_cast<std::uint32_t>(bytes[1]) << 8) | bytes[2];
  const std::uint8_t type = bytes[3];
  const std::uint8_t* payload = bytes.data() + 4;
  const std::size_t length = bytes[0];
  switch (type) {
    case kDataRecord:
      // The offset wraps within 64 KB and does not carry into the base: two bytes at offset 0xFFFF
      // go to base + 0xFFFF and base + 0. The line has passed its checks by now, so a bad line
      // stores nothing.
      for (std::size_t i = 0; i < length; ++i)
        data.bytes[base + ((offset + i) & 0xFFFFu)] = payload[i];
      return Line::Read;
    case kEndRecord:
      return Line::End;
    case kSegmentAddressRecord:
    case kLinearAddressRecord: {
      if (length != 2)
        return Fail(error, lineNumber, Kind::kBadAddressRecord,
                    "an address record of other than 2 bytes");
      const std::uint32_t value = (static_cast<std::uint32_t>(payload[0]) << 8) | payload[1];
      // Replaces the former base, whichever kind of record set it.
      base = type == kSegmentAddressRecord ? value << kSegmentShift : value << kLinearShift;
      ++data.addressRecords;
      return Line::Read;
    }
    // Checked like any other record, but the start address is not kept.
    case kStartSegmentRecord:
    case kStartLinearRecord:
      return Line::Read;
    default:
      error.recordType = type;
      return Fail(error, lineNumber, Kind::kUnknownRecord,
                  "record type " + std::to_string(type) + " is unknown");
  }
}

}  // namespace

bool ParseHexData(std::string_view text, HexData& data, std::string& error) {
  HexDataFailure failure;
  const bool read = ParseHexData(text, data, failure);
  error = failure.text;
  return read;
}

bool ReadHexData(const std::string& path, HexData& data, std::string& error) {
  HexDataFailure failure;
  const bool read = ReadHexData(path, data, failure);
  error = failure.text;
  return read;
}

bool ParseHexData(std::string_view text, HexData& data, HexDataFailure& error) {
  error = HexDataFailure{};
  data = HexData{};
  std::uint32_t base = 0;
  std::size_t lineNumber = 0;
  Line last = Line::Read;
  const auto record = [&](std::string_view line, std::size_t) {
    last = ReadRecord(line, ++lineNumber, base, data, error);
    return last == Line::Read;
  };
  LineSplitter lines(std::string_view::npos);  // whole lines: each is checked to its end
  if (lines.Feed(text, record)) lines.Finish(record);
  // The lines ran out with no end record; empty text ends here too, as last starts as Read.
  if (last == Line::Read) {
    error.kind = Kind::kNoEndRecord;
    error.text = "no end record";
    return false;
  }
  return last == Line::End;
}

// A file that cannot be opened or read leaves data as it was; only ParseHexData clears it.
bool ReadHexData(const std::string& path, HexData& data, HexDataFailure& error) {
  error = HexDataFailure{};
  errno = 0;
  if (!MayOpenAsHexFile(path)) {
    const bool folder = errno == EISDIR;
    error.kind = folder ? Kind::kSystem : Kind::kNotRegularFile;
    error.errorNumber = folder ? EISDIR : 0;
    error.text = folder ? std::strerror(EISDIR) : "not a regular file";
    return false;
  }
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    error.kind = Kind::kSystem;
    error.errorNumber = errno;
    error.text = errno ? std::strerror(errno) : "cannot be opened";
    return false;
  }
  std::string text;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  const bool failed = std::ferror(f) != 0;
  // Saved before fclose, which may change errno.
  const int readErrno = errno;
  std::fclose(f);
  if (failed) {
    error.kind = Kind::kSystem;
    error.errorNumber = readErrno;
    error.text = std::strerror(readErrno);  // a folder, a device that went away
    return false;
  }
  return ParseHexData(text, data, error);
}

}  // namespace quobin
