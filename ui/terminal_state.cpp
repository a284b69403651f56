/*
 * Turns typed digits into a byte value, characters into Windows-1252 codes, and received bytes
 * into text for two line batches. The number being typed stays in DecimalEntry between calls until
 * Enter takes it; the character conversions depend on their argument alone.
 */
#include "ui/terminal_state.h"

#include <algorithm>
#include <array>
#include <limits>

namespace quobin {

std::int32_t DecimalEntry = 0;
std::int32_t BinInLine = 0;
std::int32_t TextInLine = 0;

void ResetTerminalState() {
  DecimalEntry = 0;
  BinInLine = 0;
  TextInLine = 0;
}

namespace {

constexpr int kEnter = 13;
constexpr int kLineFeed = 10;
constexpr int kDelete = 127;
constexpr int kFirstNonAscii = 0x80;
constexpr int kFirstLatin1Shared = 0xA0;       // from here up Windows-1252 equals Latin-1
constexpr char16_t kControlPictures = 0x2400;  // U+2400 SYMBOL FOR NULL, then one per code
constexpr char16_t kDeletePicture = 0x2421;    // SYMBOL FOR DELETE
constexpr char16_t kUnassigned = 0xFFFD;       // REPLACEMENT CHARACTER

// Windows-1252 at 0x80 to 0x9F, where it differs from Latin-1; 0 marks the five unassigned
// codes 0x81, 0x8D, 0x8F, 0x90 and 0x9D.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80..87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,       // 88..8F
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90..97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,  // 98..9F
};

// "0 " to "255 ": the decimal forms MemoBinIn shows, made once.
const std::array<QString, 256>& DecimalForms() {
  static const std::array<QString, 256> forms = [] {
    std::array<QString, 256> f;
    for (int b = 0; b < 256; ++b) f[b] = QString::number(b) + QLatin1Char(' ');
    return f;
  }();
  return forms;
}

}  // namespace

int DecimalEntryKey(int key) {
  if (key >= '0' && key <= '9') {
    // Computed in 64 bits and capped at the 32-bit maximum, so a long run of digits cannot
    // overflow: 2147483647 followed by 9 stays 2147483647.
    const std::int64_t next = std::int64_t{DecimalEntry} * 10 + (key - '0');
    DecimalEntry = static_cast<std::int32_t>(
        std::min<std::int64_t>(next, std::numeric_limits<std::int32_t>::max()));
    return -1;
  }
  if (key == kEnter) {
    // Enter without digits gives 0.
    const int value = DecimalEntry > kLargestByte ? kLargestByte : DecimalEntry;
    DecimalEntry = 0;
    return value;
  }
  // Any other key leaves the number as it stands: 1, x, 2, Enter gives 12.
  return -1;
}

int Windows1252Code(QChar ch) {
  const char16_t u = ch.unicode();
  if (u < kFirstNonAscii) return u;
  if (u >= kFirstLatin1Shared && u <= 0xFF) return u;
  // U+20AC is entry 0 and gives 0x80; U+0080 to U+009F are not in the table and give -1.
  for (int i = 0; i < static_cast<int>(kCp1252High.size()); ++i) {
    if (kCp1252High[i] != 0 && kCp1252High[i] == u) return kFirstNonAscii + i;
  }
  return -1;
}

QChar ReceivedByteGlyph(std::uint8_t b) {
  // Byte 13 becomes U+240D.
  if (b < ' ') return QChar(static_cast<char16_t>(kControlPictures + b));
  if (b == kDelete) return QChar(kDeletePicture);
  if (b < kFirstNonAscii || b >= kFirstLatin1Shared) return QChar(static_cast<char16_t>(b));
  const char16_t u = kCp1252High[b - kFirstNonAscii];
  return QChar(u != 0 ? u : kUnassigned);
}

void ShowReceivedByte(std::uint8_t b, LineBatch& bin, LineBatch& text) {
  bin.Append(DecimalForms()[b]);
  // Tested after the whole number is added, so a number is not split between lines.
  if (bin.LineChars() > kBinInLineChars) bin.NewLine();
  // A line feed leaves no mark in the text, while byte 13 shows its symbol and then ends the line,
  // so CR LF makes one break.
  if (b != kLineFeed) text.Append(ReceivedByteGlyph(b));
  if (b == kEnter) text.NewLine();
  if (text.LineChars() > kTextInLineChars) text.NewLine();
}

}  // namespace quobin
