// The flash image (the program's copy of the chip's program memory) and the Intel HEX
// reader that fills it: data records with 16-bit addresses, read at fixed character
// positions, ended by the first record of length 0. Types and checksums are not read. The
// reader works on text in memory; the file reader hands it a file's blocks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "hex/hex_text.h"

namespace quobin {

// Addresses 0 to 5000.
inline constexpr std::size_t kFlashImageSize = 5001;

// All 0 at program start; every load that opens its file sets all bytes to 0xFF first.
extern std::array<std::uint8_t, kFlashImageSize> FlashImage;
// The highest address the last load stored a byte at (0 when none).
extern std::uint16_t ImageTop;

// The value of the first two characters as a hexadecimal pair. Digits 0 to 9 and the letters
// A to F in either case; any other character goes through the same arithmetic as a digit
// ((code - 48) mod 256, less 7 when above 9), so nothing is rejected ("G0" gives 0).
std::uint8_t HexPairToByte(std::string_view text);
// Two upper-case hexadecimal digits: "0A" for ten.
std::string ByteToHexPair(int value);

// Observer of a load, called on the loading thread.
class HexLoadListener {
 public:
  virtual ~HexLoadListener() = default;
  // Once, as the load starts (a file's right after it was opened).
  virtual void LoadStarted() {}
  // Once per record line, the final length-0 record included, before its data bytes.
  virtual void RecordRead(std::uint16_t address) { (void)address; }
  // Once per data byte; position counts the record's bytes from 1.
  virtual void DataByteStored(int position, std::uint8_t value) {
    (void)position;
    (void)value;
  }
  // Once, when a load that started stops: at its end, or at a read error before the error
  // reaches the caller. A listener that gathers its output shows it here.
  virtual void LoadEnded() {}
};

// A read or close error after the file had opened. The load stops where it was; the image
// holds what was stored so far.
class HexReadError : public std::runtime_error {
 public:
  HexReadError(std::string path, int error);
  const std::string& path() const { return path_; }
  // The errno value of the failed call, and the system's text for it.
  int error() const { return error_; }
  const std::string& reason() const { return reason_; }

 private:
  std::string path_;
  int error_;
  std::string reason_;
};

// What the last load did (of a file, the last one that opened).
struct HexLoadStats {
  std::size_t records = 0;       // record lines read, the final one included
  std::size_t bytesStored = 0;   // data bytes stored in the image
  std::size_t bytesDropped = 0;  // data bytes whose address lies above the image (5000)
  bool endRecordSeen = false;    // the load ended at a record of length 0
  bool shortLine = false;        // the load ended at a line too short for its fields
  // The highest address a data byte of the file names, stored or dropped (0 when none): where
  // a chip smaller than the image would have to take the program's last byte.
  std::uint16_t highestAddress = 0;
  std::size_t DataBytes() const { return bytesStored + bytesDropped; }
};

// The reader on Intel HEX text that comes in pieces. Making one starts a load: the last load's
// statistics and ImageTop cleared, LoadStarted, the image erased (all 0xFF); its end calls
// LoadEnded. A line ends at LF, CR LF or CR; empty lines are skipped; a line shorter than its
// fields ends the load (a length-0 record needs no field past its address, so ":000000" is an
// end record); text without a length-0 record ends at its end.
class HexTextLoad {
 public:
  explicit HexTextLoad(HexLoadListener* listener);
  ~HexTextLoad();
  HexTextLoad(const HexTextLoad&) = delete;
  HexTextLoad& operator=(const HexTextLoad&) = delete;

  // The next piece of the text; false once the load has ended and wants no more text.
  bool Feed(std::string_view piece);
  // The text has ended: a last line without a line end is read.
  void Finish();

 private:
  bool ReadLine(std::string_view line, std::size_t length);

  HexLoadListener* listener_;
  hex_text::LineSplitter lines_;
};

// Reads Intel HEX text held in memory into FlashImage and ImageTop, as LoadHexFile reads a
// file with that content.
void LoadHexText(std::string_view text, HexLoadListener* listener = nullptr);

// False (errno EISDIR for a folder, ENODEV otherwise) when `path` exists but is no regular
// file: a folder, a named pipe, a device. Such a path is never opened as a hex file.
bool MayOpenAsHexFile(const std::string& path);

// Reads the file into FlashImage and ImageTop by the rules of HexTextLoad, block by block, and
// stops reading where the load ends. False when it cannot be opened or is no regular file (a
// folder, a named pipe, a device): nothing changes then, no listener call. Throws HexReadError
// for a read or close error after a successful open.
bool LoadHexFile(const std::string& path, HexLoadListener* listener = nullptr);

const HexLoadStats& LastHexLoadStats();

// Back to the program-start state (all 0, ImageTop 0), for tests.
void ResetFlashImage();

}  // namespace quobin
