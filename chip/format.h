// Numbers as every text of this system prints them: bytes in hex ("0x6A", "0x03FF", the
// signature "1E 90 07", an instruction's frame "AC 53 00 00") and times in milliseconds, with
// the decimal point in English and the decimal comma in German.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "chip/text_language.h"

namespace quobin {

// "0x6A": a byte, two upper-case hex digits.
inline std::string HexByteText(int value) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", static_cast<unsigned>(value & 0xFF));
  return buf;
}

// "0x03FF": a flash address, four upper-case hex digits.
inline std::string HexWordText(int value) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%04X", static_cast<unsigned>(value & 0xFFFF));
  return buf;
}

// "1E 90 07": bytes as the data sheet lists a signature or an instruction, two digits each,
// one space between.
template <std::size_t N>
std::string HexBytesText(const std::array<std::uint8_t, N>& bytes) {
  std::string text;
  for (std::size_t i = 0; i < N; ++i) {
    char buf[4];
    std::snprintf(buf, sizeof buf, i == 0 ? "%02X" : " %02X", bytes[i]);
    text += buf;
  }
  return text;
}

// "1.25" in English, "1,25" in German: `decimals` places. The English rounds as printf does,
// an exact half to the even digit; the window's German rounds an exact half away from zero, as
// Qt's QString::number does, in which the window has always printed its numbers ("4,3" for
// 4.25, where printf gives "4.2").
inline std::string FixedText(double value, int decimals, TextLanguage language) {
  double shown = value;
  if (language == TextLanguage::German) {
    double scale = 1;
    for (int i = 0; i < decimals; ++i) scale *= 10;
    const double scaled = value * scale;
    const bool exact = std::fma(value, scale, -scaled) == 0;
    if (exact && std::fabs(scaled - std::trunc(scaled)) == 0.5)
      shown = std::nextafter(value, value > 0 ? HUGE_VAL : -HUGE_VAL);
  }
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, shown);
  std::string text = buf;
  if (language == TextLanguage::German) {
    for (char& c : text)
      if (c == '.') c = ',';
  }
  return text;
}

// A duration in seconds as the station's log, its JSON lines and its records keep it, to the
// millisecond: "1.234".
inline std::string SecondsText(double seconds) {
  return FixedText(seconds, 3, TextLanguage::English);
}

// "1.234 ms" in English, "1,234 ms" in German: `decimals` places.
inline std::string FixedMillisText(double ms, int decimals, TextLanguage language) {
  return FixedText(ms, decimals, language) + " ms";
}

// A measured time as a cause tells it: a tenth of a millisecond from 1 ms on, below that two
// places; English gives a third place below 0.1 ms ("2.3 ms", "0.45 ms", "0.045 ms"), the
// window's German stops at two ("2,3 ms", "0,45 ms", "0,05 ms").
inline std::string MillisText(double ms, TextLanguage language) {
  const bool finest = language == TextLanguage::English && ms < 0.1;
  return FixedMillisText(ms, ms >= 1 ? 1 : finest ? 3 : 2, language);
}

}  // namespace quobin
