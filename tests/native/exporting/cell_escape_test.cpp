/*
 * Checks that cell text becomes the expected `_xHHHH_` escapes and reads back unchanged. Text that
 * already looks like an escape gets its first underscore written as `_x005F_`, so reading cannot
 * mistake it for one. A fixed table pins the spelling, then random texts try the mixes.
 */
#include "exporting/cell_escape.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace corvane::exporting::detail {
namespace {

using namespace std::string_literals;

// Only an underscore, x, four hex digits and a closing underscore count as an escape, so `_x12_`
// and `_x12345_` pass unchanged.
TEST(CellEscape, WritesWhatXmlCannotCarryAsEscapes) {
  struct Case {
    std::string text;
    std::string sheet;
  } cases[] = {
      {"plain", "plain"},
      {"a\0b"s, "a_x0000_b"},
      {"\x01\x08\x0b\x0c\x0e\x1f", "_x0001__x0008__x000B__x000C__x000E__x001F_"},
      {"tab\tand\nline", "tab\tand\nline"},
      {"cr\r\n", "cr_x000D_\n"},
      {"\xef\xbf\xbe|\xef\xbf\xbf|\xef\xbf\xbd", "_xFFFE_|_xFFFF_|\xef\xbf\xbd"},
      {"_x0041_", "_x005F_x0041_"},
      {"_xabcd_", "_x005F_xabcd_"},
      {"_x005F_", "_x005F_x005F_"},
      {"_x12_", "_x12_"},
      {"_x12345_", "_x12345_"},
      {"_xABCD", "_xABCD"},
      // The digits run into an escape: its underscore would close theirs.
      {"_xABCD\x01", "_x005F_xABCD_x0001_"},
      {"_x0041__x0042_", "_x005F_x0041__x005F_x0042_"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sheet);
    EXPECT_EQ(escape_cell_text(c.text), c.sheet);
    EXPECT_EQ(unescape_cell_text(c.sheet), c.text);
  }
}

// Random texts from the characters that interact: every one reads back as given.
TEST(CellEscape, EveryTextReadsBackAsGiven) {
  const std::string pieces[] = {"_",        "x", "0", "5", "F", "f", "A", "\0"s, "\x01", "\r", "\n", "\xef\xbf\xbf",
                                "\xc3\xa9", "z"};
  // The fixed seed repeats the same texts on each run, so a failure can be reproduced.
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1), len(0, 24);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    // Joins 0 to 24 pieces, so the empty text can occur too.
    for (std::size_t n = len(rng); n > 0; --n) text += pieces[pick(rng)];
    const std::string sheet = escape_cell_text(text);
    ASSERT_EQ(unescape_cell_text(sheet), text) << sheet;
    ASSERT_EQ(sheet.find('\0'), std::string::npos);
    ASSERT_EQ(sheet.find('\r'), std::string::npos);
    ASSERT_EQ(sheet.find("\xef\xbf\xbf"), std::string::npos);
  }
}

}  // namespace
}  // namespace corvane::exporting::detail
