#include "exporting/cell_text.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane::exporting::detail {
namespace {

TEST(CellText, CountsCharactersNotBytes) {
  EXPECT_EQ(measure_text("", false).chars, 0u);
  EXPECT_EQ(measure_text("abc", false).chars, 3u);
  EXPECT_EQ(measure_text("\xe5\x9b\xbe\xe7\x89\x87", false).chars, 2u);  // two CJK characters
  EXPECT_EQ(measure_text("\xf0\x9f\x98\x80\xc3\xa9", false).chars, 2u);  // an emoji and an e-acute
}

TEST(CellText, WidthsFollowTheFont) {
  EXPECT_EQ(measure_text("0123456789", false).pixels, 70u);  // Calibri 11 digits are 7 px
  EXPECT_LT(measure_text("iiii", false).pixels, measure_text("WWWW", false).pixels);
  // Bold may come out as wide as regular, but not narrower.
  EXPECT_LE(measure_text("Sample", false).pixels, measure_text("Sample", true).pixels);
  EXPECT_GT(measure_text("\xe5\x9b\xbe", false).pixels, measure_text("a", false).pixels);
  // The three extra bytes are one character that adds no width.
  EXPECT_EQ(measure_text("a\xe2\x80\x8b", false).pixels, measure_text("a", false).pixels);  // zero-width space
}

TEST(CellText, ColumnWidthGrowsWithTheTextAndIsCapped) {
  EXPECT_LT(column_width_for(measure_text("short", false).pixels),
            column_width_for(measure_text("a much longer text", false).pixels));
  // Ten digits need a little over ten digit widths.
  const double ten = column_width_for(70);
  // 70 pixels are ten digits of 7, and the padding on top must stay below one more digit.
  EXPECT_GT(ten, 10.0);
  EXPECT_LT(ten, 11.0);
  // 5000 wide letters go far past the cap, so the result is exactly 255.
  EXPECT_EQ(column_width_for(measure_text(std::string(5000, 'W'), false).pixels), 255.0);
}

}  // namespace
}  // namespace corvane::exporting::detail
