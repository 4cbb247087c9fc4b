/*
 * Checks file_stem against a table of names and expected stems: folders, trailing slashes and "."
 * components are passed over, then the text from the last dot on is dropped.
 */
#include "exporting/file_stem.h"

#include <gtest/gtest.h>

namespace corvane::exporting {
namespace {

TEST(FileStem, FollowsTheLastComponentAndLastDot) {
  // A dot at the very start begins no extension, so ".env" stays whole, while "..x" is cut at its
  // second dot and gives ".".
  const std::pair<const char*, const char*> cases[] = {
      {"archive.tar.gz", "archive.tar"},
      {".env", ".env"},
      {"README", "README"},
      {"photo.", "photo"},
      {"a/b.png", "b"},
      {"dir/sub/", "sub"},
      {"dir/pic.jpg/.", "pic"},
      {"dir/./x.webp/./", "x"},
      {"..x", "."},
      {"a..b", "a."},
      {"/abs/path/IMG_0001.JPG", "IMG_0001"},
      {"\xe5\x9b\xbe\xe7\x89\x87.png", "\xe5\x9b\xbe\xe7\x89\x87"},
      // No usable last component: the whole name.
      {"", ""},
      {"/", "/"},
      {"a/..", "a/.."},
      {"..", ".."},
      {".", "."},
      {"./", "./"},
  };
  for (const auto& [name, stem] : cases) {
    EXPECT_EQ(file_stem(name), stem) << "file name: " << name;
  }
}

}  // namespace
}  // namespace corvane::exporting
