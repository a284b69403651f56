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

// A record line holds its start code, length and address (7 characters) before anything else
// is read; data byte i (from 1) sits at characters kDataAt + 2(i - 1) and the next, so a record
// of n bytes needs kDataAt + 2n. The longest record (255 bytes) needs 519; longer lines are cut
// there.
constexpr std::size_t kHeaderChars = hex_text::kTypeAt;
constexpr std::size_t kLongestUsefulLine = hex_text::kDataAt + 2 * hex_text::kLongestData;
// A file is read in blocks of this size.
constexpr std::size_t kReadBlockBytes = 1 << 16;

int DigitValue(char c) {
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  int digit = (static_cast<unsigned char>(c) - 48) & 0xFF;
  if (digit > 9) digit -= 7;
  return digit;
}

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

HexTextLoad::HexTextLoad(HexLoadListener* listener)
    : listener_(listener), lines_(kLongestUsefulLine) {
  lastStats = {};
  ImageTop = 0;
  if (listener_) listener_->LoadStarted();
  FlashImage.fill(kErasedFlash);
}

HexTextLoad::~HexTextLoad() {
  if (listener_) listener_->LoadEnded();
}

bool HexTextLoad::Feed(std::string_view piece) {
  return lines_.Feed(
      piece, [this](std::string_view line, std::size_t length) { return ReadLine(line, length); });
}

void HexTextLoad::Finish() {
  lines_.Finish(
      [this](std::string_view line, std::size_t length) { return ReadLine(line, length); });
}

// One line, of which `line` holds the first kLongestUsefulLine characters; false when it ended
// the load.
bool HexTextLoad::ReadLine(std::string_view line, std::size_t length) {
  if (length == 0) return true;  // empty line
  if (length < kHeaderChars) {
    lastStats.shortLine = true;
    return false;
  }
  const int count = HexPairToByte(line.substr(hex_text::kLengthAt));
  // A record of length 0 is read up to its address: ":000000" ends the load as the usual
  // ":00000001FF" does.
  const std::size_t needed = count == 0 ? kHeaderChars : hex_text::kDataAt + 2 * count;
  if (length < needed) {
    lastStats.shortLine = true;
    return false;
  }
  std::uint16_t address =
      static_cast<std::uint16_t>(256 * HexPairToByte(line.substr(hex_text::kAddressAt)) +
                                 HexPairToByte(line.substr(hex_text::kAddressAt + 2)));
  ++lastStats.records;
  if (listener_) listener_->RecordRead(address);
  if (count == 0) {
    lastStats.endRecordSeen = true;
    return false;
  }
  for (int i = 1; i <= count; ++i) {
    const std::uint8_t value = HexPairToByte(line.substr(hex_text::kDataAt + 2 * (i - 1)));
    if (address > lastStats.highestAddress) lastStats.highestAddress = address;
    if (address < kFlashImageSize) {
      FlashImage[address] = value;
      if (address > ImageTop) ImageTop = address;
      ++lastStats.bytesStored;
    } else {
      ++lastStats.bytesDropped;  // beyond the image: never stored
    }
    if (listener_) listener_->DataByteStored(i, value);
    address = static_cast<std::uint16_t>(address + 1);
  }
  return true;
}

void LoadHexText(std::string_view text, HexLoadListener* listener) {
  HexTextLoad load(listener);
  if (load.Feed(text)) load.Finish();
}

bool LoadHexFile(const std::string& path, HexLoadListener* listener) {
  if (path.empty() || !MayOpenAsHexFile(path)) return false;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;

  struct Closer {
    std::FILE*& f;
    ~Closer() {
      if (f) std::fclose(f);
    }
  } closer{f};

  // Ends (LoadEnded) before the file is closed, also when a read error leaves here.
  HexTextLoad load(listener);
  std::vector<char> block(kReadBlockBytes);
  bool wanted = true;
  while (wanted) {
    const std::size_t n = std::fread(block.data(), 1, block.size(), f);
    if (n == 0) {
      if (std::ferror(f)) throw HexReadError(path, errno);
      load.Finish();
      break;
    }
    wanted = load.Feed(std::string_view(block.data(), n));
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
