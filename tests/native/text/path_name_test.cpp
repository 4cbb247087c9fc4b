/*
 * Checks taking the last component of a path, dropping a file name's extension, and the ASCII
 * helpers for case and hex digits. All of it works on the text alone, with no look at the file
 * system.
 */
#include "text/path_name.h"

#include <gtest/gtest.h>

#include "text/ascii.h"

namespace corvane::text {
namespace {

// In "a/b//./." the empty and "." parts are skipped from the end until "b" is reached. ".." is not
// resolved but returned as a name.
TEST(PathName, LastComponentIgnoresTrailingSlashesAndDots) {
  const struct {
    std::string_view path, want;
  } cases[] = {
      {"dir/photo.png", "photo.png"},
      {"photo.png", "photo.png"},
      {"a/b/", "b"},
      {"a/b//./.", "b"},
      {"a/./b", "b"},
      {"x/..", ".."},
      {"/", ""},
      {"", ""},
      {".", ""},
      {"./", ""},
      {"/top", "top"},
      {"a//b", "b"},
  };
  for (const auto& c : cases) EXPECT_EQ(last_path_component(c.path), c.want) << c.path;
}

// Only the last dot counts, and not when it is the first character.
TEST(PathName, StripExtensionKeepsLeadingDotNames) {
  const struct {
    std::string_view name, want;
  } cases[] = {
      {"archive.tar.gz", "archive.tar"},
      {".env", ".env"},
      {"photo.", "photo"},
      {"plain", "plain"},
      {"", ""},
      {"a.b.", "a.b"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_extension(c.name), c.want) << c.name;
}

TEST(Ascii, CaseAndHexIgnoreEverythingButAscii) {
  EXPECT_EQ(ascii_lower(std::string_view("MiXeD-İ.PNG")), "mixed-İ.png");  // U+0130 stays as it is
  EXPECT_TRUE(equals_ascii_nocase("JPEG", "jpeg"));
  EXPECT_FALSE(equals_ascii_nocase("jpe", "jpeg"));
  EXPECT_FALSE(equals_ascii_nocase("\xC3\x89", "\xC3\xA9"));  // É and é differ outside ASCII
  EXPECT_EQ(hex_value('0'), 0);
  EXPECT_EQ(hex_value('f'), 15);
  EXPECT_EQ(hex_value('F'), 15);
  EXPECT_EQ(hex_value('g'), -1);
  // A byte above 0x7F is a negative number where char is signed, and it must still give -1.
  EXPECT_EQ(hex_value('\xB9'), -1);
  EXPECT_TRUE(is_ascii("plain text"));
  EXPECT_FALSE(is_ascii("caf\xC3\xA9"));
}

}  // namespace
}  // namespace corvane::text
