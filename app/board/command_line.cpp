/*
 * Turns quobin-board's arguments into an Options, prints the help, and loads a hex file as a flash
 * image. Parse walks the arguments once and hands the harder values to small parsers that answer
 * false on bad text. It opens no file: a --load-flash path is only stored, and ReadFlashFile has
 * to be called on it separately. Both report through a bool and an error string and may leave
 * their results half filled on false, so a caller must use those results only on true.
 */
#include "app/board/command_line.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "chip/board_wiring.h"
#include "hex/hex_records.h"
#include "hex/regions.h"
#include "serial/device_control.h"

namespace quobin::board_cli {

namespace {

namespace fs = std::filesystem;

// "ADDR:BIT=LEVEL": an address below 1 KB (decimal, or hexadecimal after 0x), a bit 0 to 7,
// the level 0 or 1 it is stuck at; "0x0040:3=1".
bool ParseStuckBit(const std::string& text, StuckBit& stuck) {
  const std::size_t colon = text.find(':');
  // The length is tested before text[colon + 2] is read, which keeps that index inside the string.
  // Four characters must run from the colon to the end: in "0x0040:3=1" the colon is at 6 and the
  // size is 10.
  if (colon == std::string::npos || colon == 0 || text.size() != colon + 4 ||
      text[colon + 2] != '=')
    return false;
  const std::string address = text.substr(0, colon);
  char* end = nullptr;
  // Base 0 lets a 0x prefix choose hexadecimal. Text without digits leaves `end` at its start and
  // trailing characters leave it short of the terminator, so the *end test refuses both; a number
  // too big for the type comes back as the largest value and fails the range test.
  const unsigned long value = std::strtoul(address.c_str(), &end, 0);
  const char bit = text[colon + 1], level = text[colon + 3];
  if (*end != 0 || value >= quobin::sim::Attiny13Chip::kFlashBytes || bit < '0' || bit > '7' ||
      (level != '0' && level != '1'))
    return false;
  // Reached only when each part has passed, so a refused text leaves `stuck` as it was.
  // "0x0040:3=1" gives address 64, bit 3, level true.
  stuck = {value, bit - '0', level == '1'};
  return true;
}

// Three bytes as six hexadecimal digits ("1E910A").
bool ParseSignature(const std::string& text, std::array<std::uint8_t, 3>& signature) {
  if (text.size() != 2 * signature.size()) return false;
  for (std::size_t i = 0; i < signature.size(); ++i) {
    unsigned value = 0;
    for (char c : text.substr(2 * i, 2)) {
      // Either case is taken, and -1 marks any other character. "1E" runs 1, then 1 * 16 + 14 =
      // 30. The casts matter because the ctype functions are undefined for a negative char.
      const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                        : std::isxdigit(static_cast<unsigned char>(c))
                            ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                            : -1;
      if (digit < 0) return false;
      value = value * 16 + static_cast<unsigned>(digit);
    }
    // Stored pair by pair: a bad digit in a later pair returns false with the earlier bytes
    // already replaced.
    signature[i] = static_cast<std::uint8_t>(value);
  }
  return true;
}

// The adapters' names for the help, indented under their option, in lines of at most 80.
std::string AdapterNamesText() {
  // The indent is the column where the option descriptions start in Usage, into which this text is
  // set.
  constexpr std::size_t kIndent = 19, kWidth = 80;
  std::string text, line(kIndent, ' ');
  const auto& models = quobin::adapter::Models();
  for (std::size_t i = 0; i < models.size(); ++i) {
    std::string word = std::string(models[i].name) + (i == 0 ? " (the default)" : "") +
                       (i + 1 < models.size() ? "," : "");
    // The 1 is the space before the word: a line of 70 takes a word of 9 and sends one of 10 to
    // the next line. A line holding only the indent takes its word whatever the length, so no
    // blank line comes out.
    if (line.size() > kIndent && line.size() + 1 + word.size() > kWidth) {
      text += line + "\n";
      line.assign(kIndent, ' ');
    }
    if (line.size() > kIndent) line += ' ';
    line += word;
  }
  // The last line gets its line end here, which is why the %s in Usage has none of its own.
  return text + line + "\n";
}

// "COM1" to "COM256" in any case, served under the name the tools look for ("com3" as COM3).
bool ValidPort(std::string& name) {
  // Zero stands for a name that is no COM port; `name` is then left as typed.
  const int n = quobin::ComPortNumber(name);
  if (n != 0) name = quobin::ComPortName(n);
  return n != 0;
}

}  // namespace

// Checks that the file opens, parses it, then lays its bytes over an erased flash. `flash` keeps
// its old content until the parse has succeeded, but a byte past the chip's end returns false with
// the image partly filled.
bool ReadFlashFile(const std::string& path, std::vector<std::uint8_t>& flash, std::string& error) {
  // A file that cannot be read says so first; what the reader then refuses is its text.
  std::error_code ec;
  // `ec` is set when the status query itself fails, as for a missing file; a folder leaves it
  // clear, hence the fixed words.
  if (!fs::is_regular_file(path, ec)) {
    error = ec ? ec.message() : "not a regular file";
    return false;
  }
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    std::fclose(f);
  } else {
    error = std::strerror(errno);
    return false;
  }
  quobin::HexData data;
  if (!quobin::ReadHexData(path, data, error)) {
    error = "not an Intel HEX file (" + error + ")";
    return false;
  }
  // Addresses the file does not name keep the erased value.
  flash.assign(quobin::sim::Attiny13Chip::kFlashBytes, quobin::sim::Attiny13Chip::kErased);
  // The flash's bytes in the 16-bit space of a hex file without address records (a program's
  // EEPROM and fuses at 0x810000 on are left aside, and so is what lies past 0xFFFF).
  const quobin::RegionBytes sorted = quobin::SortIntoRegions(data.bytes);
  for (const auto& [address, value] : sorted[quobin::AvrRegion::Flash]) {
    // Leaving the loop at the first address past the region needs the addresses to come in
    // ascending order.
    if (address >= quobin::kAvrRegionSize) break;
    // With 1024 bytes of flash, 0x03FF is the last address taken and 0x0400 the first refused.
    if (address >= flash.size()) {
      char at[16];
      std::snprintf(at, sizeof at, "0x%04X", static_cast<unsigned>(address));
      error = std::string("holds a byte at ") + at + ", past the chip's " +
              std::to_string(flash.size()) + " bytes of flash";
      return false;
    }
    flash[address] = value;
  }
  return true;
}

void Usage(FILE* to) {
  // The arguments after the text must keep the order of its conversions: the two memory sizes, the
  // default, shortest and longest hold, then the adapter names.
  std::fprintf(to,
               "usage: quobin-board [--dir DIR] [--port COMn] [--headless] [--dump-flash FILE]\n"
               "                    [--dump-eeprom FILE] [--bench-supply] [--res-gnd]\n"
               "                    [--reset-hold MS] [--signature HEX]\n"
               "                    [--stuck-bit ADDR:BIT=LEVEL]...\n"
               "                    [--adapter NAME] [--seed N] [--load-flash FILE.hex]\n"
               "  Serves a simulated board on the Unix socket DIR/COMn (default ./COM3), where\n"
               "  quobin and quobin-flash started in DIR find it as their port COMn.\n"
               "  --headless       no window: one line per board event on standard output;\n"
               "                   the line \"firmware\" on standard input restores the\n"
               "                   interface firmware, \"quit\" ends the board\n"
               "  --dump-flash F   keep F equal to the chip's %zu bytes of flash\n"
               "  --dump-eeprom F  keep F equal to the chip's %zu bytes of EEPROM, which the\n"
               "                   board keeps from tool to tool (erased by Chip Erase)\n"
               "  --bench-supply   power the board while no tool holds the port, so that the\n"
               "                   uploaded program runs on after the tool has closed it\n"
               "  --reset-hold MS  how long DTR must stay off before RES is released (default %g,\n"
               "                   the real board's; %g to %g)\n"
               "  --res-gnd        RES wired to GND, as for the bootloader (the window's\n"
               "                   \"RES - GND\" box): the chip stays in reset however long DTR\n"
               "                   is off, and its program starts once the link is removed\n"
               "  --signature HEX  the three signature bytes the chip answers, such as 1E910A\n"
               "                   for another part in the socket (default 1E9007, ATtiny13)\n"
               "  --stuck-bit ADDR:BIT=LEVEL\n"
               "                   a worn flash cell: bit BIT of the byte at ADDR reads LEVEL\n"
               "                   (0 or 1) whatever is written, such as 0x40:3=1\n"
               "  --adapter NAME   the serial adapter between the tool and the board, whose\n"
               "                   line calls the tool then meets (docs/adapters.md):\n"
               "%s"
               "  --seed N         the seed of the adapter's drawn call times, for runs that\n"
               "                   repeat (default: drawn, and shown in the log)\n"
               "  --load-flash F   the chip starts with the program of the Intel HEX file F in\n"
               "                   its flash, and runs it\n"
               "  --version        print the program's name and version\n",
               quobin::sim::Attiny13Chip::kFlashBytes, quobin::sim::Attiny13Chip::kEepromBytes,
               kBoardResetHoldMs, kShortestResetHoldMs, kLongestResetHoldMs,
               AdapterNamesText().c_str());
}

// Options are taken left to right: a repeated one replaces its earlier value, except --stuck-bit,
// which adds a cell each time. `error` is written only for values that have a message of their own
// and is not cleared here, so it must come in empty for the caller to tell the two kinds of
// failure apart.
bool Parse(int argc, char** argv, Options& o, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the next argument whatever it looks like and moves the loop's own index past it, so
    // that a value is not read again as an option.
    auto value = [&](std::string& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    if (a == "--dir") {
      if (!value(o.dir)) return false;
    } else if (a == "--port") {
      if (!value(o.port) || !ValidPort(o.port)) return false;
    } else if (a == "--dump-flash") {
      if (!value(o.dumpFlash)) return false;
    } else if (a == "--dump-eeprom") {
      if (!value(o.dumpEeprom)) return false;
    } else if (a == "--headless") {
      o.headless = true;
    } else if (a == "--bench-supply") {
      o.benchSupply = true;
    } else if (a == "--res-gnd") {
      o.resGnd = true;
    } else if (a == "--reset-hold") {
      std::string text;
      if (!value(text)) return false;
      char* end = nullptr;
      o.resetHoldMs = std::strtod(text.c_str(), &end);
      // The comparisons are negated so that NaN, which strtod accepts as "nan", is refused: it
      // would slip through a plain "below the shortest or above the longest". Empty text leaves
      // `end` at the start.
      if (end == text.c_str() || *end != 0 || !(o.resetHoldMs >= kShortestResetHoldMs) ||
          !(o.resetHoldMs <= kLongestResetHoldMs)) {
        char range[48];
        std::snprintf(range, sizeof range, "%g to %g", kShortestResetHoldMs, kLongestResetHoldMs);
        error = "--reset-hold \"" + text + "\": not a time from " + range + " ms";
        return false;
      }
    } else if (a == "--signature") {
      std::string text;
      if (!value(text) || !ParseSignature(text, o.signature)) return false;
    } else if (a == "--stuck-bit") {
      std::string text;
      StuckBit stuck;
      if (!value(text) || !ParseStuckBit(text, stuck)) return false;
      o.stuckBits.push_back(stuck);
    } else if (a == "--adapter") {
      std::string text;
      if (!value(text)) return false;
      // The default model is overwritten before the test, so the pointer is null after a failure
      // and non-null whenever Parse returns true.
      o.adapter = quobin::adapter::FindModel(text);
      if (o.adapter == nullptr) {
        error =
            "--adapter \"" + text + "\": no such adapter (" + quobin::adapter::ModelNames() + ")";
        return false;
      }
    } else if (a == "--seed") {
      std::string text;
      if (!value(text)) return false;
      char* end = nullptr;
      // strtoull sets errno on overflow but does not clear it on success; a leftover ERANGE would
      // refuse a good seed.
      errno = 0;
      o.seed = std::strtoull(text.c_str(), &end, 10);
      // strtoull alone would skip leading spaces and take a sign, turning "-1" into
      // 18446744073709551615; asking for a digit first rules both out.
      if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])) || *end != 0 ||
          errno == ERANGE) {
        error = "--seed \"" + text + "\": not a whole number from 0 to 18446744073709551615";
        return false;
      }
      // Zero is a seed like any other, so a separate flag tells a given 0 from no seed.
      o.seedGiven = true;
    } else if (a == "--load-flash") {
      if (!value(o.loadFlash)) return false;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace quobin::board_cli
