// The files of the make form's -U steps: each read whole, its format detected, its bytes for
// the step's memory picked by their full addresses, and what a fuse step would write judged
// before the port opens.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "app/flash/elf_file.h"
#include "app/flash/make_form.h"
#include "app/flash/make_memories.h"
#include "app/flash/texts.h"
#include "hex/hex_records.h"
#include "hex/regions.h"
#include "isp/fuses.h"
#include "isp/image_pages.h"

namespace quobin::flash {

namespace {

// A file's bytes as avr-gcc's tools lay them out: by full address for an ELF or a hex file,
// from 0 for a raw one.
bool ReadWhole(const std::string& path, std::string& bytes, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = std::strerror(errno);
    return false;
  }
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

char DetectFormat(const std::string& bytes) {
  if (bytes.rfind("\x7F"
                  "ELF",
                  0) == 0)
    return 'e';
  const std::size_t text = bytes.find_first_not_of(" \t\r\n");
  if (text != std::string::npos && bytes[text] == ':') return 'i';
  if (text != std::string::npos && bytes[text] == 'S' && text + 1 < bytes.size() &&
      std::isdigit(static_cast<unsigned char>(bytes[text + 1])))
    return 's';
  return 'r';
}

// "0x7A", "122", "0b1111010", "0172", several separated by commas or spaces.
bool ParseImmediate(const std::string& text, MemoryBytes& out, std::string& error) {
  std::size_t at = 0;
  int offset = 0;
  while (at < text.size()) {
    const std::size_t end = text.find_first_of(", ", at);
    const std::string item = text.substr(at, end == std::string::npos ? end : end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    if (item.empty()) continue;
    char* stop = nullptr;
    long value = 0;
    if (item.size() > 2 && item[0] == '0' && (item[1] == 'b' || item[1] == 'B')) {
      value = std::strtol(item.c_str() + 2, &stop, 2);
    } else {
      value = std::strtol(item.c_str(), &stop, 0);
    }
    if (*stop != 0 || value < 0 || value > 255) {
      error = "the value " + item + " is not a byte (0 to 255, 0xFF, 0b11111111)";
      return false;
    }
    out[offset++] = static_cast<std::uint8_t>(value);
  }
  if (out.empty()) return error = "no value given", false;
  return true;
}

std::string Address(std::uint32_t address) {
  char buf[16];
  std::snprintf(buf, sizeof buf, address >= kAvrRegionSize ? "0x%06X" : "0x%04X", address);
  return buf;
}

// The bytes of a file read by full addresses that belong to the memory: the flash below
// 0x800000, the others in their region. A hex file of a memory alone (avr-objcopy -j .eeprom
// --change-section-lma .eeprom=0) gives it from 0 (`fromZero`, not for ELF files).
bool Pick(const std::map<std::uint32_t, std::uint8_t>& bytes, const MemoryRow& row, bool fromZero,
          const std::string& file, MemoryBytes& out, std::string& error) {
  const bool flash = row.memory == Memory::Flash;
  const RegionBytes sorted = SortIntoRegions(bytes);
  const AvrRegion region = row.region;
  std::uint32_t regionStart = RegionStart(region);
  std::uint32_t base = row.address - regionStart;  // the memory's offset in its region
  std::uint32_t limit = flash ? kAvrRamRegion : kAvrRegionSize;  // the flash's reaches the RAM's
  const RegionMap* source = &sorted[region];
  const bool inRegion = !source->empty() && source->begin()->first < limit;
  if (!inRegion && fromZero && !flash) {
    source = &sorted[AvrRegion::Flash];
    regionStart = 0;
    base = 0;
    limit = kAvrRegionSize;
  }
  std::uint32_t past = 0;  // the highest address past the memory, which says how far off it is
  for (const auto& [at, value] : *source) {
    if (at >= limit) break;
    if (at < base) continue;  // the low fuse's byte, for the high fuse
    const std::uint32_t offset = at - base;
    if (offset >= static_cast<std::uint32_t>(row.size)) {
      if (row.memory == Memory::LowFuse || row.memory == Memory::HighFuse) continue;
      past = regionStart + at;
      continue;
    }
    out[static_cast<int>(offset)] = value;
  }
  if (past != 0) {
    error = file + ": data up to " + Address(past) + ", past the chip's " +
            std::to_string(row.size) + " bytes of " + row.says;
    return false;
  }
  if (out.empty()) {
    error = file + " holds no data for the " + row.says +
            (fromZero ? std::string() : " (no loadable segment at " + Address(row.address) + ")");
    return false;
  }
  return true;
}

bool LoadOne(const Update& u, MemoryBytes& out, std::string& error) {
  const MemoryRow& row = MemoryRowOf(u.memory);
  if (u.format == 'm') {
    if (!ParseImmediate(u.file, out, error)) return false;
    if (static_cast<int>(out.size()) > row.size) {
      error = std::to_string(out.size()) + " values for the " + row.says + "'s " +
              std::to_string(row.size) + " bytes";
      return false;
    }
    return true;
  }
  std::string bytes;
  if (!ReadWhole(u.file, bytes, error)) {
    error = "cannot read " + u.file + ": " + error;
    return false;
  }
  char format = u.format;
  if (format == 'a') {
    format = DetectFormat(bytes);
    if (format == 's') {
      error = u.file +
              " looks like Motorola S-records, which are not taken here; give a hex or "
              "ELF file";
      return false;
    }
  }
  if (format == 'r') {
    if (static_cast<int>(bytes.size()) > row.size) {
      error = u.file + ": " + std::to_string(bytes.size()) + " bytes, more than the chip's " +
              std::to_string(row.size) + " bytes of " + row.says;
      return false;
    }
    if (bytes.empty()) return error = u.file + " is empty", false;
    for (std::size_t i = 0; i < bytes.size(); ++i)
      out[static_cast<int>(i)] = static_cast<std::uint8_t>(bytes[i]);
    return true;
  }
  std::map<std::uint32_t, std::uint8_t> full;
  std::string why;
  if (format == 'e') {
    if (!ReadElfFile(u.file, full, why)) {
      error = "cannot read " + u.file + ": " + why;
      return false;
    }
    return Pick(full, row, false, u.file, out, error);
  }
  HexData data;
  if (!ParseHexData(bytes, data, why)) {
    error = "cannot read " + u.file + ": " + why;
    return false;
  }
  return Pick(std::map<std::uint32_t, std::uint8_t>(data.bytes.begin(), data.bytes.end()), row,
              true, u.file, out, error);
}

}  // namespace

FuseRequest FuseWrite(const Update& u, const MemoryBytes& input) {
  FuseRequest request;
  const auto value = input.find(0);
  if (u.op != 'w' || value == input.end()) return request;
  if (u.memory == Memory::LowFuse) request.lowFuse = value->second;
  if (u.memory == Memory::HighFuse) request.highFuse = value->second;
  if (u.memory == Memory::Lock) request.lockBits = value->second;
  return request;
}

bool LoadUpdateFiles(const MakeForm& form, std::vector<MemoryBytes>& inputs, std::string& error) {
  inputs.assign(form.updates.size(), {});
  for (std::size_t i = 0; i < form.updates.size(); ++i) {
    const Update& u = form.updates[i];
    if (u.op == 'r') continue;
    if (!LoadOne(u, inputs[i], error)) return false;
    // A value that would take this board's reset pin or clock, or that serial programming
    // cannot write, is refused whatever the chip holds: before the port opens, so that no
    // step of the run has written anything. What depends on the chip's own bytes (its lock
    // bits) is judged by the step itself.
    const FuseRequest request = FuseWrite(u, inputs[i]);
    if (request.Empty()) continue;
    const FusePlan plan = JudgeFuses(FuseBytes{}, request);
    switch (plan.refusal) {
      case FuseRefusal::ResetDisabled:
      case FuseRefusal::DebugWire:
      case FuseRefusal::ExternalClock:
      case FuseRefusal::SpienChange:
      case FuseRefusal::LockReserved:
        error = "-U " + std::string(MemoryName(u.memory)) + ":w:" + u.file + ":" + u.format +
                ": refused: " + FuseRefusalText(plan) + "; nothing was written";
        return false;
      default:
        break;
    }
  }
  return true;
}

}  // namespace quobin::flash
