#include "upload/file_name.h"

#include <gtest/gtest.h>

#include "upload/error_chain.h"

namespace corvane::upload {
namespace {

TEST(FileNameOf, LastComponentOrFallback) {
  const struct {
    const char* path;
    const char* name;
  } cases[] = {
      {"/home/u/photo.png", "photo.png"},
      {"photo.png", "photo.png"},
      {"/home/u/dir/", "dir"},
      {"/home/u/dir//", "dir"},
      {"/home/u/dir/.", "dir"},
      {"a/./b.jpg", "b.jpg"},
      {"", "image.jpg"},
      {"/", "image.jpg"},
      {".", "image.jpg"},
      {"/home/u/..", "image.jpg"},
      {"/home/u/\xff.png", "image.jpg"},
      {"/home/u/\xc3\xa9t\xc3\xa9.png", "\xc3\xa9t\xc3\xa9.png"},
      {"/x/a\\b.png", "a\\b.png"},
  };
  for (const auto& c : cases) EXPECT_EQ(file_name_of(c.path), c.name) << c.path;
}

TEST(FormatErrorChain, JoinsEveryCauseInOrder) {
  EXPECT_EQ(format_error_chain(Error("alone")), "alone");
  EXPECT_EQ(format_error_chain(Error("top", Error("A", Error("B")))), "top -> A -> B");
  // A cause that repeats the text before it stays.
  EXPECT_EQ(format_error_chain(Error("x", Error("x"))), "x -> x");
}

}  // namespace
}  // namespace corvane::upload
