#include "paths/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using corvane::paths::is_valid_utf8;

TEST(Utf8, AcceptsWellFormedText) {
  for (const std::string s : {"", "plain.png", "caf\xC3\xA9", "\xE4\xB8\xAD\xE6\x96\x87", "\xF0\x9F\x93\xB7",
                              "\xF4\x8F\xBF\xBF", "\xED\x9F\xBF"}) {
    EXPECT_TRUE(is_valid_utf8(s)) << s;
  }
}

TEST(Utf8, RefusesMalformedBytes) {
  for (const std::string s : {
           "\xFF",               // never a lead byte
           "bad\x80",            // lone continuation
           "\xC3",               // truncated pair
           "\xC0\xAF",           // overlong "/"
           "\xE0\x80\xAF",       // overlong three-byte form
           "\xED\xA0\x80",       // a surrogate
           "\xF4\x90\x80\x80",   // above U+10FFFF
           "\xE4\xB8",           // truncated triple
           "\xF0\x9F\x93\x41",   // bad fourth byte
       }) {
    EXPECT_FALSE(is_valid_utf8(s)) << testing::PrintToString(s);
  }
}

}  // namespace
