#include "upload/multipart_body.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <stdexcept>
#include <vector>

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

// Everything the body yields, read in pieces of `piece` bytes.
std::variant<std::string, std::string> read_all(UploadBody& body, std::size_t piece) {
  std::string out;
  std::vector<char> buf(piece);
  for (;;) {
    auto got = body.read(buf.data(), buf.size());
    if (!got) return std::variant<std::string, std::string>(std::in_place_index<1>, got.error().text);
    const std::size_t n = *got;
    if (n == 0) return std::variant<std::string, std::string>(std::in_place_index<0>, out);
    out.append(buf.data(), n);
  }
}

UploadBody open_ok(const std::string& path, MultipartLayout layout) {
  auto body = UploadBody::open(path, std::move(layout));
  if (!body) throw std::runtime_error(body.error().text);
  return std::move(body).value();
}

TEST(Multipart, BodyHasFieldsInOrderAroundTheFile) {
  TempDir dir;
  const std::string content("\0\r\n--binary\xff", 12);
  const auto path = dir.file("p.png", content);
  const MultipartLayout layout = make_layout("B", " k ", "p\".png", std::string(" alb "));
  const std::string expected =
      "--B\r\nContent-Disposition: form-data; name=\"key\"\r\n\r\n k \r\n"
      "--B\r\nContent-Disposition: form-data; name=\"format\"\r\n\r\njson\r\n"
      "--B\r\nContent-Disposition: form-data; name=\"source\"; filename=\"p\\\".png\"\r\n\r\n" +
      content +
      "\r\n--B\r\nContent-Disposition: form-data; name=\"album_id\"\r\n\r\n alb \r\n"
      "--B--\r\n";
  EXPECT_EQ(layout.content_type(), "multipart/form-data; boundary=B");
  // Pieces that end inside the head, the file and the tail, and one that takes it all.
  for (std::size_t piece : {1u, 7u, 100u, 65536u}) {
    UploadBody body = open_ok(path.string(), layout);
    EXPECT_EQ(body.size(), expected.size());
    auto got = read_all(body, piece);
    ASSERT_EQ(got.index(), 0u) << std::get<1>(got);
    EXPECT_EQ(std::get<0>(got), expected) << "piece " << piece;
  }

  const MultipartLayout no_album = make_layout("B", "k", "e.png", std::nullopt);
  UploadBody empty = open_ok(dir.file("e.png", "").string(), no_album);
  EXPECT_EQ(std::get<0>(read_all(empty, 5)), no_album.head + no_album.tail);
  EXPECT_EQ(no_album.tail, "\r\n--B--\r\n");
}

TEST(Multipart, SeekingToTheStartSendsTheSameBytesAgain) {
  TempDir dir;
  const std::string content(100000, 'x');
  UploadBody body = open_ok(dir.file("r.png", content).string(), make_layout("B", "k", "r.png", std::nullopt));
  const std::string first = std::get<0>(read_all(body, 4096));
  ASSERT_TRUE(body.seek(0));
  EXPECT_EQ(std::get<0>(read_all(body, 999)), first);
  EXPECT_FALSE(body.seek(body.size() + 1));
}

TEST(Multipart, AFileChangedBeforeItsLastByteIsReadIsRefused) {
  TempDir dir;
  const MultipartLayout layout = make_layout("B", "k", "f", std::nullopt);
  const auto path = dir.file("g.png", "12345");
  const auto rewrite = [&](const char* bytes) { std::ofstream(path, std::ios::binary | std::ios::in) << bytes; };
  const auto set_mtime = [&](long seconds) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  };
  const struct {
    const char* what;
    std::function<void()> change;
    std::string error;
  } cases[] = {
      {"untouched", [] {}, ""},
      {"grown", [&] { std::ofstream(path, std::ios::binary | std::ios::app) << "678"; },
       "the file changed while it was sent"},
      {"same size, new bytes", [&] { rewrite("abcde"); }, "the file changed while it was sent"},
      {"shrunk", [&] { fs::resize_file(path, 3); },
       "the file changed while it was sent: it ended after 3 of the 5 bytes it had when opened"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::resize_file(path, 0);
    rewrite("12345");
    // An old modification time, so that a write within the clock's tick still shows.
    set_mtime(1'000'000'000);
    UploadBody body = open_ok(path.string(), layout);
    c.change();
    auto got = read_all(body, 64);
    if (c.error.empty()) {
      ASSERT_EQ(got.index(), 0u);
      EXPECT_EQ(std::get<0>(got), layout.head + "12345" + layout.tail);
    } else {
      ASSERT_EQ(got.index(), 1u);
      EXPECT_EQ(std::get<1>(got), c.error);
    }
  }
}

TEST(Multipart, OnlyRegularFilesAreOpened) {
  TempDir dir;
  const auto fifo = dir.path() / "x.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto link = dir.path() / "photo.png";
  fs::create_symlink("/dev/zero", link);
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {(dir.path() / "none.png").string(), "No such file or directory"},
      {dir.path().string(), "Is a directory"},
      {fifo.string(), "not a regular file (named pipe)"},  // must not wait for a writer
      {link.string(), "not a regular file (character device)"},
      {"/dev/null", "not a regular file (character device)"},
      {std::string("a\0b", 3), "file name contained an unexpected NUL byte"},
  };
  for (const auto& c : cases) {
    auto body = UploadBody::open(c.path, make_layout("B", "k", "f", std::nullopt));
    ASSERT_FALSE(body) << c.path;
    EXPECT_EQ(body.error().text, c.error) << c.path;
  }
}

}  // namespace
}  // namespace corvane::upload
