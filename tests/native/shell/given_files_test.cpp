/*
 * Checks which paths count as handed over and how a preview request is read. GivenFiles collects
 * paths and later answers for a single one, plain_absolute_path brings a path to its plain form,
 * and parse_preview_query takes a path and an edge length out of a query string.
 */
#include "shell/given_files.h"

#include <gtest/gtest.h>

using corvane::shell::GivenFiles;
using corvane::shell::parse_preview_query;
using corvane::shell::plain_absolute_path;

TEST(GivenFiles, AllowsWhatWasHandedOverAndWhatLiesBelowAFolder) {
  GivenFiles given;
  given.add("/home/u/Pictures/a.jpg");
  // Adding tidies the path, so the doubled and trailing slashes here still match
  // "/home/u/Drop/folder/x.png" below. Asking does not: a path with "//", "." or ".." in it is
  // refused even where its plain form would lie below the folder.
  given.add("/home/u/Drop//folder/");
  given.add("relative/b.jpg");  // never a path the shell hands over: ignored
  EXPECT_EQ(given.size(), 2u);

  struct Case {
    const char* path;
    bool allowed;
  };
  for (const Case& c : {
           Case{"/home/u/Pictures/a.jpg", true},
           Case{"/home/u/Drop/folder/x.png", true},
           Case{"/home/u/Drop/folder/sub/y.png", true},
           Case{"/home/u/Pictures/b.jpg", false},      // a sibling of a given file
           Case{"/home/u/Pictures", false},            // the folder of a given file
           Case{"/home/u/Drop/folder2/x.png", false},  // a name that only starts the same
           Case{"/home/u/Drop/folder/../../.ssh/id", false},
           Case{"/home/u/Drop/folder/./x.png", false},
           Case{"/home/u/Drop/folder//x.png", false},
           Case{"relative/b.jpg", false},
           Case{"/", false},
           Case{"", false},
       }) {
    EXPECT_EQ(given.allows(c.path), c.allowed) << c.path;
  }
}

TEST(GivenFiles, PlainPaths) {
  // Empty and "." parts are dropped, ".." removes "c" and the trailing slash goes.
  EXPECT_EQ(plain_absolute_path("/a//b/./c/../d/"), "/a/b/d");
  EXPECT_EQ(plain_absolute_path("/"), "/");
  // Nothing is left for ".." to remove, so there is no result, rather than "/".
  EXPECT_FALSE(plain_absolute_path("/.."));
  EXPECT_FALSE(plain_absolute_path("a/b"));
  EXPECT_FALSE(plain_absolute_path(""));
}

TEST(GivenFiles, PreviewQueries) {
  auto q = parse_preview_query("path=%2Fhome%2Fu%2Fa%20b%2B.jpg&size=96");
  ASSERT_TRUE(q);
  EXPECT_EQ(q->path, "/home/u/a b+.jpg");
  EXPECT_EQ(q->edge, 96u);
  EXPECT_TRUE(parse_preview_query("size=1&path=/x.png&extra=1"));
  // Both keys must come exactly once with a non-empty value, and size must be digits throughout. A
  // cut-off or non-hex escape and an encoded zero byte spoil the whole query.
  for (const char* bad : {"", "path=/x.png", "size=96", "path=&size=96", "path=/x.png&size=", "path=/x.png&size=9x",
                          "path=/x.png&size=-1", "path=%2&size=96", "path=%zz&size=96", "path=/a%00b&size=96",
                          "path=/a&path=/b&size=96", "path=/a&size=1&size=2"}) {
    EXPECT_FALSE(parse_preview_query(bad)) << bad;
  }
}
