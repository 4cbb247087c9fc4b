#include "url/trim.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using corvane::url::trim_unicode_whitespace;

// Every White_Space character, as UTF-8.
const char* const kSpaces[] = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

TEST(Trim, EveryWhiteSpaceCharacterAtEitherEnd) {
  for (const char* space : kSpaces) {
    const std::string s(space);
    EXPECT_EQ(trim_unicode_whitespace(s + "a b" + s), "a b") << "U+ bytes " << testing::PrintToString(s);
    EXPECT_EQ(trim_unicode_whitespace(s + s + "x"), "x");
    EXPECT_EQ(trim_unicode_whitespace("x" + s + s), "x");
    EXPECT_EQ(trim_unicode_whitespace(s), "");
  }
}

TEST(Trim, KeepsWhatIsNotWhiteSpace) {
  struct {
    std::string in, out;
  } const cases[] = {
      {"", ""},
      {"abc", "abc"},
      {" a \xC2\xA0 b ", "a \xC2\xA0 b"},  // inner white space stays
      {"\xE2\x80\x8B"
       "a\xE2\x80\x8B",
       "\xE2\x80\x8B"
       "a\xE2\x80\x8B"},  // U+200B zero width space
      {"\xEF\xBB\xBF"
       "a",
       "\xEF\xBB\xBF"
       "a"},  // U+FEFF byte order mark
      {"\xE2\x80\x8C"
       "a",
       "\xE2\x80\x8C"
       "a"},  // U+200C, next to the U+2000 block
      {"a\xE2\x80\x8B", "a\xE2\x80\x8B"},
      {"a\xC2\xA1", "a\xC2\xA1"},                          // U+00A1, next to U+00A0
      {std::string("\0a\0", 3), std::string("\0a\0", 3)},  // NUL is a control, not white space
      // Broken UTF-8 is never taken for white space, whole or in part.
      {"\xA0"
       "a\xA0",
       "\xA0"
       "a\xA0"},
      {"a\xC2", "a\xC2"},
      {"\xE2\x80"
       "a",
       "\xE2\x80"
       "a"},
      {"a\x80\x80", "a\x80\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_unicode_whitespace(c.in), c.out) << testing::PrintToString(c.in);
  }
}

}  // namespace
