#include "hex/hex_image.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace quobin {

std::array<std::uint8_t, kFlashImageSize> FlashImage{};
std::uint16_t ImageTop = 0;

namespace {

HexLoadStats lastStats;

constexpr std::uint8_t kErasedFlash = 0xFF;

// Positions (counted from 1) of the fields a record line must hold.
constexpr std::size_t kHeaderChars = 7;  // start code, length, address
// Data byte i (from 1) sits at positions 8 + 2i and 9 + 2i, so a record of n bytes needs
// 9 + 2n characters. The longest record (255 bytes) needs 519; longer lines are cut there.
constexpr std::size_t kDataStart = 9;
constexpr std::size_t kLongestUsefulLine = kDataStart + 2 * 255;

int DigitValue(char c) {
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  int digit = (static_cast<unsigned char>(c) - 48) & 0xFF;
  if (digit > 9) digit -= 7;
  return digit;
}

// Reads a file in blocks and hands out lines; keeps at most kLongestUsefulLine characters of
// a line but tells its true length, so nothing is read past a line's end.
class LineReader {
 public:
  LineReader(std::FILE* f, const std::string& path) : f_(f), path_(path), buffer_(1 << 16) {}

  // False at the end of the file.
  bool Next(std::string& line, std::size_t& fullLength) {
    line.clear();
    fullLength = 0;
    bool any = false;
    while (true) {
      if (pos_ == end_ && !Fill()) return any;
      char c = buffer_[pos_++];
      any = true;
      if (c == '\n') return true;
      if (c == '\r') {
        // CR LF is one line end; a lone CR ends the line too.
        if (pos_ == end_) Fill();
        if (pos_ < end_ && buffer_[pos_] == '\n') ++pos_;
        return true;
      }
      if (line.size() < kLongestUsefulLine) line.push_back(c);
      ++fullLength;
    }
  }

 private:
  bool Fill() {
    pos_ = 0;
    end_ = std::fread(buffer_.data(), 1, buffer_.size(), f_);
    if (end_ == 0 && std::ferror(f_)) throw HexReadError(path_, errno);
    return end_ > 0;
  }

  std::FILE* f_;
  const std::string& path_;
  std::vector<char> buffer_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
};

}  // namespace

HexReadError::HexReadError(std::string path, int error)
    : std::runtime_error("Read error in " + path + ": " + std::strerror(error)),
      path_(std::move(path)),
      error_(error),
      reason_(std::strerror(error)) {}

std::uint8_t HexPairToByte(std::string_view text) {
  int hi = DigitValue(text.size() > 0 ? text[0] : '0');
  int lo = DigitValue(text.size() > 1 ? text[1] : '0');
  return static_cast<std::uint8_t>((16 * hi + lo) & 0xFF);
}

std::string ByteToHexPair(int value) {
  auto digit = [](int d) { return static_cast<char>(d <= 9 ? 48 + d : 55 + d); };
  value &= 0xFF;
  return {digit(value / 16), digit(value % 16)};
}

bool MayOpenAsHexFile(const std::string& path) {
  // Only a regular file (or a link to one) is a hex file. Anything else counts as a file that
  // cannot be opened: a named pipe holds fopen until a writer comes, which may be never; a
  // device such as /dev/zero is one endless line; a folder opens on POSIX systems and fails
  // at its first read. A missing file is left to fopen, which says why.
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    errno = std::filesystem::is_directory(status) ? EISDIR : ENODEV;
    return false;
  }
  return true;
}

bool LoadHexFile(const std::string& path, HexLoadListener* listener) {
  if (path.empty() || !MayOpenAsHexFile(path)) return false;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;

  lastStats = {};
  ImageTop = 0;
  if (listener) listener->LoadStarted();
  FlashImage.fill(kErasedFlash);

  struct Closer {
    std::FILE*& f;
    ~Closer() {
      if (f) std::fclose(f);
    }
  } closer{f};

  struct Ender {
    HexLoadListener* listener;
    ~Ender() {
      if (listener) listener->LoadEnded();
    }
  } ender{listener};

  LineReader reader(f, path);
  std::string line;
  std::size_t fullLength = 0;
  while (reader.Next(line, fullLength)) {
    if (fullLength == 0) continue;  // empty line
    if (fullLength < kHeaderChars) {
      lastStats.shortLine = true;
      break;
    }
    const int length = HexPairToByte(std::string_view(line).substr(1));
    // A record of length 0 is read up to its address: ":000000" ends the load as the usual
    // ":00000001FF" does. Data byte i needs positions up to 9 + 2i.
    const std::size_t needed = length == 0 ? kHeaderChars : kDataStart + 2 * length;
    if (fullLength < needed) {
      lastStats.shortLine = true;
      break;
    }
    std::uint16_t address = static_cast<std::uint16_t>(256 * HexPairToByte(std::string_view(line).substr(3)) +
                                                       HexPairToByte(std::string_view(line).substr(5)));
    ++lastStats.records;
    if (listener) listener->RecordRead(address);
    if (length == 0) {
      lastStats.endRecordSeen = true;
      break;
    }
    for (int i = 1; i <= length; ++i) {
      // Positions 8 + 2i and 9 + 2i counted from 1 are indices 7 + 2i and 8 + 2i.
      std::uint8_t value = HexPairToByte(std::string_view(line).substr(7 + 2 * i));
      if (address < kFlashImageSize) {
        FlashImage[address] = value;
        if (address > ImageTop) ImageTop = address;
        ++lastStats.bytesStored;
      } else {
        ++lastStats.bytesDropped;  // beyond the image: never stored
      }
      if (listener) listener->DataByteStored(i, value);
      address = static_cast<std::uint16_t>(address + 1);
    }
  }

  std::FILE* toClose = f;
  f = nullptr;
  if (std::fclose(toClose) != 0) throw HexReadError(path, errno);
  return true;
}

const HexLoadStats& LastHexLoadStats() { return lastStats; }

void ResetFlashImage() {
  FlashImage.fill(0);
  ImageTop = 0;
  lastStats = {};
}

}  // namespace quobin
