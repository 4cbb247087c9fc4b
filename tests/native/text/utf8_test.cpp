/*
 * Checks the three UTF-8 helpers: telling well-formed text from malformed, replacing bad bytes
 * with U+FFFD, and appending one code point. The append test passes its output back through
 * is_valid_utf8, so encoder and validator are held to the same rules.
 */
#include "text/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using corvane::text::is_valid_utf8;
using corvane::text::repair_utf8;

TEST(Utf8, AcceptsWellFormedText) {
  // The last two sit on a border: F4 8F BF BF is U+10FFFF, the highest code point, and ED 9F BF is
  // U+D7FF, the last before the surrogates.
  for (const std::string s : {"", "plain.png", "caf\xC3\xA9", "\xE4\xB8\xAD\xE6\x96\x87", "\xF0\x9F\x93\xB7",
                              "\xF4\x8F\xBF\xBF", "\xED\x9F\xBF"}) {
    EXPECT_TRUE(is_valid_utf8(s)) << s;
  }
}

TEST(Utf8, RefusesMalformedBytes) {
  for (const std::string s : {
           "\xFF",              // never a lead byte
           "bad\x80",           // lone continuation
           "\xC3",              // truncated pair
           "\xC0\xAF",          // overlong "/"
           "\xE0\x80\xAF",      // overlong three-byte form
           "\xED\xA0\x80",      // a surrogate
           "\xF4\x90\x80\x80",  // above U+10FFFF
           "\xE4\xB8",          // truncated triple
           "\xF0\x9F\x93\x41",  // bad fourth byte
       }) {
    EXPECT_FALSE(is_valid_utf8(s)) << testing::PrintToString(s);
  }
}

TEST(Utf8, RepairReplacesEachMaximalBadSubsequence) {
  // E2 82 is a correct start cut short, so it gets one mark. ED cannot be followed by A0, so in ED
  // A0 80 each byte gets its own. Some literals are split because a hex escape would swallow a
  // following "b" or "A" as another digit.
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"\xc3\xa9", "\xc3\xa9"},
      {"a\xff"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xe2\x82", "\xEF\xBF\xBD"},  // truncated three-byte sequence: one U+FFFD
      {"\xe2\x82"
       "A",
       "\xEF\xBF\xBD"
       "A"},
      {"\xed\xa0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate is three bad bytes
      {"\xf4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xc0\xaf", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(repair_utf8(c.in), c.out);
}

TEST(AppendUtf8, EachLengthOfEncoding) {
  // The codes sit on both sides of each change of length. For 0x80 the upper bits, 2, give C2 and
  // the lower six, 0, give 80.
  const struct {
    char32_t code;
    std::string bytes;
  } cases[] = {
      {U'A', "A"},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& c : cases) {
    // Starting with "x" shows that the bytes are added and earlier text is kept.
    std::string out = "x";
    corvane::text::append_utf8(out, c.code);
    EXPECT_EQ(out, "x" + c.bytes) << static_cast<unsigned long>(c.code);
    EXPECT_TRUE(is_valid_utf8(out)) << static_cast<unsigned long>(c.code);
  }
}

}  // namespace
