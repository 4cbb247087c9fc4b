#include "upload/multipart_body.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

namespace corvane::upload {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/upload-test-XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path_); }
  fs::path file(const std::string& name, const std::string& bytes) const {
    std::ofstream(path_ / name, std::ios::binary) << bytes;
    return path_ / name;
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST(Multipart, BoundaryIsFourGroupsOfSixteenHexDigitsAndFresh) {
  const std::regex shape("[0-9a-f]{16}-[0-9a-f]{16}-[0-9a-f]{16}-[0-9a-f]{16}");
  const std::string a = random_boundary(), b = random_boundary();
  EXPECT_TRUE(std::regex_match(a, shape)) << a;
  EXPECT_NE(a, b);
}

TEST(Multipart, EscapesQuotedText) {
  EXPECT_EQ(escape_quoted("plain.png"), "plain.png");
  EXPECT_EQ(escape_quoted("a\"b\\c"), "a\\\"b\\\\c");
  // A line break in a file name must not end the header line it sits in.
  EXPECT_EQ(escape_quoted("a\rb\nc\r\nContent-Type: text/html"), "a%0Db%0Ac%0D%0AContent-Type: text/html");
  EXPECT_EQ(escape_quoted("\xc3\xa9 ;=.png"), "\xc3\xa9 ;=.png");
}

TEST(Multipart, BodyHasFieldsInOrderAroundTheFile) {
  TempDir dir;
  const std::string content("\0\r\n--binary\xff", 12);
  const auto path = dir.file("p.png", content);
  const MultipartLayout layout = make_layout("B", " k ", "p\".png", std::string(" alb "));
  auto body = read_file_into_body(path, layout);
  ASSERT_TRUE(std::holds_alternative<RequestBody>(body)) << std::get<std::string>(body);
  const std::string expected =
      "--B\r\nContent-Disposition: form-data; name=\"key\"\r\n\r\n k \r\n"
      "--B\r\nContent-Disposition: form-data; name=\"format\"\r\n\r\njson\r\n"
      "--B\r\nContent-Disposition: form-data; name=\"source\"; filename=\"p\\\".png\"\r\n\r\n" +
      content +
      "\r\n--B\r\nContent-Disposition: form-data; name=\"album_id\"\r\n\r\n alb \r\n"
      "--B--\r\n";
  EXPECT_EQ(std::get<RequestBody>(body).view(), expected);
  EXPECT_EQ(layout.content_type(), "multipart/form-data; boundary=B");

  const MultipartLayout no_album = make_layout("B", "k", "e.png", std::nullopt);
  auto empty = read_file_into_body(dir.file("e.png", "").string(), no_album);
  ASSERT_TRUE(std::holds_alternative<RequestBody>(empty));
  EXPECT_EQ(std::get<RequestBody>(empty).view(), no_album.head + no_album.tail);
  EXPECT_EQ(no_album.tail, "\r\n--B--\r\n");
}

TEST(Multipart, ReadsFilesWhoseSizeIsNotKnownAhead) {
  // /proc files report size 0 but have content: the buffer must grow.
  const MultipartLayout layout = make_layout("B", "k", "f", std::nullopt);
  auto body = read_file_into_body("/proc/self/status", layout);
  ASSERT_TRUE(std::holds_alternative<RequestBody>(body));
  const std::string_view v = std::get<RequestBody>(body).view();
  EXPECT_NE(v.find("Name:"), std::string_view::npos);
  EXPECT_TRUE(v.starts_with(layout.head));
  EXPECT_TRUE(v.ends_with(layout.tail));
}

TEST(Multipart, ReadErrorsAreThePlatformsDescription) {
  TempDir dir;
  const MultipartLayout layout = make_layout("B", "k", "f", std::nullopt);
  auto missing = read_file_into_body((dir.path() / "none.png").string(), layout);
  ASSERT_TRUE(std::holds_alternative<std::string>(missing));
  EXPECT_EQ(std::get<std::string>(missing), "No such file or directory");
  auto directory = read_file_into_body(dir.path().string(), layout);
  ASSERT_TRUE(std::holds_alternative<std::string>(directory));
  EXPECT_EQ(std::get<std::string>(directory), "Is a directory");
}

}  // namespace
}  // namespace corvane::upload
