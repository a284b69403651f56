// Intel HEX with its address records: the files avr-objcopy makes of a program with EEPROM
// data, checked records, and the writer's output read back by avr-objcopy itself.
#include "hex/hex_records.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "hex/hex_writer.h"

namespace quobin {
namespace {

namespace fs = std::filesystem;

std::string Fixture(const std::string& name) {
  return std::string(QUOBIN_FIXTURES_DIR) + "/" + name;
}

std::vector<std::uint8_t> ReadBinary(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The bytes of `data` from `first` on, as long as their addresses run on without a gap.
std::vector<std::uint8_t> Contiguous(const HexData& data, std::uint32_t first) {
  std::vector<std::uint8_t> bytes;
  for (auto it = data.bytes.find(first);
       it != data.bytes.end() && it->first == first + bytes.size(); ++it)
    bytes.push_back(it->second);
  return bytes;
}

fs::path TempPath(const std::string& name) {
  return fs::temp_directory_path() / ("hex_records_" + std::to_string(getpid()) + "_" + name);
}

// avr-objcopy, where it runs beside the tests (not in a cross build's emulator).
#ifndef QUOBIN_AVR_OBJCOPY
#define QUOBIN_AVR_OBJCOPY ""
#endif
constexpr const char* kObjcopy = QUOBIN_AVR_OBJCOPY;

// avr-objcopy's own reading of a hex file: the bytes of its binary output.
std::vector<std::uint8_t> ObjcopyBinary(const fs::path& hex) {
  const fs::path bin = TempPath("objcopy.bin");
  const std::string command = std::string("'") + kObjcopy + "' -I ihex -O binary '" + hex.string() +
                              "' '" + bin.string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::vector<std::uint8_t> bytes = ReadBinary(bin);
  fs::remove(bin);
  return bytes;
}

TEST(HexRecords, APlainHexOfAnElfWithEepromHoldsItAt0x810000) {
  // avr-objcopy -O ihex of the whole ELF: the flash, an extended linear address record 0x0081,
  // and the EEPROM data at offsets from 0 again.
  HexData all, eep;
  std::string error;
  ASSERT_TRUE(ReadHexData(Fixture("eeprom_table.all.hex"), all, error)) << error;
  ASSERT_TRUE(ReadHexData(Fixture("eeprom_table.eep"), eep, error)) << error;
  EXPECT_EQ(all.addressRecords, 1u);
  EXPECT_EQ(eep.addressRecords, 0u);
  EXPECT_EQ(Contiguous(all, 0), ReadBinary(Fixture("eeprom_table.bin")));
  const std::vector<std::uint8_t> eeprom = Contiguous(eep, 0);
  EXPECT_EQ(Contiguous(all, kAvrEepromRegion), eeprom);
  // The table as the source declares it (the linker picks the order): 40 pattern bytes, the
  // period 0x04D2 (low byte first), "quobin".
  ASSERT_EQ(eeprom.size(), 40u + 2u + 7u);
  const std::string text(eeprom.begin(), eeprom.end());
  EXPECT_NE(text.find(std::string("quobin\0", 7)), std::string::npos);
  EXPECT_NE(text.find("\xD2\x04"), std::string::npos);
  EXPECT_NE(text.find("\x01\x02\x04\x08\x10\x20\x40\x80\x00\xFF", 0, 10), std::string::npos);
}

TEST(HexRecords, AddressRecordsSetTheUpperBitsAndEveryRecordIsChecked) {
  const struct {
    const char* text;
    const char* error;  // nullptr: reads
    std::uint32_t address;
    HexDataFailure::Kind kind = HexDataFailure::Kind::kNone;  // the same as a small result
  } cases[] = {
      {":02000004008278\r\n:020000006AFF95\r\n:00000001FF\r\n", nullptr, kAvrFuseRegion},
      {":020000021000EC\n:0100050042B8\n:00000001FF\n", nullptr, 0x10005},  // segment 0x1000
      {":0100000042BD\r\n:00000001FF", nullptr, 0},
      {":0100000042BE\r\n:00000001FF\r\n", "line 1: checksum does not match", 0,
       HexDataFailure::Kind::kBadChecksum},
      {"\r\n0100000042BD\r\n", "line 2: no ':' at the start", 0,
       HexDataFailure::Kind::kNoStartCode},
      {":0100000042B\r\n", "line 1: an odd number of digits", 0, HexDataFailure::Kind::kOddDigits},
      {":0200000042BC\r\n", "line 1: the length does not match the record", 0,
       HexDataFailure::Kind::kLengthMismatch},
      {":01000000G2BD\r\n", "line 1: not a hexadecimal digit", 0,
       HexDataFailure::Kind::kNotHexDigit},
      {":0100000642B7\r\n", "line 1: record type 6 is unknown", 0,
       HexDataFailure::Kind::kUnknownRecord},
      {":0100000042BD\r\n", "no end record", 0, HexDataFailure::Kind::kNoEndRecord},
  };
  for (const auto& c : cases) {
    HexData data;
    std::string error;
    EXPECT_EQ(ParseHexData(c.text, data, error), c.error == nullptr) << c.text;
    HexDataFailure failure;
    ParseHexData(c.text, data, failure);
    EXPECT_EQ(failure.kind, c.kind) << c.text;
    EXPECT_EQ(failure.text, error) << c.text;
    if (c.error) {
      EXPECT_EQ(error, c.error) << c.text;
      if (c.kind != HexDataFailure::Kind::kNoEndRecord) {
        EXPECT_EQ(failure.line, std::string(c.error).substr(5, 1) == "2" ? 2u : 1u) << c.text;
      }
    } else {
      ASSERT_EQ(data.bytes.size(), c.address == kAvrFuseRegion ? 2u : 1u) << c.text;
      EXPECT_EQ(data.bytes.begin()->first, c.address) << c.text;
    }
  }
}

TEST(HexRecords, WrittenHexIsReadBackByTheReader) {
  const struct {
    std::size_t size;
    const char* firstLine;
  } cases[] = {{64, ":10000000"}, {49, ":10000000"}, {5, ":05000000"}, {0, ":00000001FF"}};
  for (const auto& c : cases) {
    std::vector<std::uint8_t> bytes(c.size);
    for (std::size_t i = 0; i < c.size; ++i) bytes[i] = static_cast<std::uint8_t>(0xF7 * i + 3);
    const std::string text = HexFileText(bytes.data(), bytes.size());
    EXPECT_EQ(text.rfind(c.firstLine, 0), 0u) << text;
    EXPECT_EQ(text.substr(text.size() - 13), ":00000001FF\r\n");
    HexData data;
    std::string error;
    ASSERT_TRUE(ParseHexData(text, data, error)) << error;
    EXPECT_EQ(Contiguous(data, 0), bytes);
  }
}

TEST(HexRecords, AvrObjcopyReadsTheSameBytesFromTheEepAndFromWrittenHex) {
  if (*kObjcopy == 0) GTEST_SKIP() << "avr-objcopy does not run beside this build's tests";
  HexData eep;
  std::string error;
  ASSERT_TRUE(ReadHexData(Fixture("eeprom_table.eep"), eep, error)) << error;
  EXPECT_EQ(Contiguous(eep, 0), ObjcopyBinary(Fixture("eeprom_table.eep")));
  for (std::size_t size : {64u, 49u, 5u}) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(0xF7 * i + 3);
    const fs::path path = TempPath("written.hex");
    ASSERT_TRUE(WriteHexFile(path.string(), bytes.data(), bytes.size()));
    EXPECT_EQ(ObjcopyBinary(path), bytes) << size;
    fs::remove(path);
  }
}

}  // namespace
}  // namespace quobin
