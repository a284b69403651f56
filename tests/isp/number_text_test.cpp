// The decimals of this system's texts: the console rounds as printf does, the window's German
// as QString::number does, in which the window has always printed its numbers.
#include <gtest/gtest.h>

#include "chip/format.h"

namespace quobin {
namespace {

TEST(FixedText, GermanRoundsAnExactHalfAwayFromZeroEnglishToEven) {
  const struct {
    double value;
    int decimals;
    const char* english;
    const char* german;
  } kCases[] = {
      {4.25, 1, "4.2", "4,3"}, {12.25, 1, "12.2", "12,3"}, {0.125, 2, "0.12", "0,13"},
      {20.5, 0, "20", "21"},   {21.5, 0, "22", "22"},      {2.675, 2, "2.67", "2,67"},
      {1.05, 1, "1.1", "1,1"}, {3.0, 1, "3.0", "3,0"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(FixedText(c.value, c.decimals, TextLanguage::English), c.english) << c.value;
    EXPECT_EQ(FixedText(c.value, c.decimals, TextLanguage::German), c.german) << c.value;
  }
  EXPECT_EQ(FixedMillisText(4.25, 1, TextLanguage::German), "4,3 ms");
}

}  // namespace
}  // namespace quobin
