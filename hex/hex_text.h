// The rules of Intel HEX text that the flash image's reader, the checked reader of address
// records and the writer share: how a line ends, where a record's fields sit, the record types
// and the checksum.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quobin::hex_text {

// A record line is ':' and then digit pairs: the data length, the address (high byte first),
// the type, the data bytes and the checksum. Character indices of the fields:
inline constexpr char kStartCode = ':';
inline constexpr std::size_t kLengthAt = 1;
inline constexpr std::size_t kAddressAt = 3;
inline constexpr std::size_t kTypeAt = 7;
inline constexpr std::size_t kDataAt = 9;
// The bytes around the data: length, address (two), type and checksum.
inline constexpr std::size_t kRecordOverhead = 5;
// The length is one byte.
inline constexpr std::size_t kLongestData = 255;

inline constexpr std::uint8_t kDataRecord = 0x00;
inline constexpr std::uint8_t kEndRecord = 0x01;
inline constexpr std::uint8_t kSegmentAddressRecord = 0x02;  // the base is the value times 16
inline constexpr std::uint8_t kStartSegmentRecord = 0x03;
inline constexpr std::uint8_t kLinearAddressRecord = 0x04;  // the value is the upper 16 bits
inline constexpr std::uint8_t kStartLinearRecord = 0x05;

// The checksum byte of a record whose other bytes add up to `sum`: it makes the sum of all
// the record's bytes 0 modulo 256 (the two's complement of the sum).
inline std::uint8_t Checksum(unsigned sum) {
  return static_cast<std::uint8_t>(0x100 - (sum & 0xFF));
}

// Splits text into lines at LF, CR LF or a lone CR, taking the text in pieces as they come (a
// file's blocks, or all of it at once). Each line goes to onLine(line, length) with at most
// `keep` of its characters and the count of all of them; the line a CR ends goes on when the
// next character (or the end of the text) shows whether an LF belongs to it. Empty lines go
// on too; onLine returns false to stop the splitting.
class LineSplitter {
 public:
  explicit LineSplitter(std::size_t keep) : keep_(keep) {}

  // The next piece of text; false once onLine has stopped the splitting.
  template <typename OnLine>
  bool Feed(std::string_view piece, OnLine&& onLine) {
    if (stopped_) return false;
    for (const char c : piece) {
      if (afterCr_) {
        afterCr_ = false;
        if (!Deliver(onLine)) return false;
        if (c == '\n') continue;  // CR LF is one line end
      }
      if (c == '\n') {
        if (!Deliver(onLine)) return false;
      } else if (c == '\r') {
        afterCr_ = true;
      } else {
        if (line_.size() < keep_) line_.push_back(c);
        ++length_;
      }
    }
    return true;
  }

  // The text has ended: its last line goes on, whether a line end closed it or not.
  template <typename OnLine>
  void Finish(OnLine&& onLine) {
    if (!stopped_ && (afterCr_ || length_ > 0)) Deliver(onLine);
    afterCr_ = false;
  }

 private:
  template <typename OnLine>
  bool Deliver(OnLine& onLine) {
    stopped_ = !onLine(std::string_view(line_), length_);
    line_.clear();
    length_ = 0;
    return !stopped_;
  }

  std::size_t keep_;
  std::string line_;
  std::size_t length_ = 0;
  bool afterCr_ = false;
  bool stopped_ = false;
};

}  // namespace quobin::hex_text
