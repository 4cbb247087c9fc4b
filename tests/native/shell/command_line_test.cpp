// The launch's options as both the started process and the running window read them, and what a
// saved window size comes to.
#include "shell/command_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "shell/window_size.h"

namespace corvane::shell {
namespace {

// One launch and what parse_launch must make of it. For any mode but Invalid, files, format and
// size are compared exactly and error is not looked at. For Invalid only error is searched, so the
// other fields of such a row assert nothing.
struct LaunchCase {
  std::vector<std::string> args;
  LaunchMode mode;
  std::vector<std::string> files;
  std::optional<std::string> format;
  std::optional<std::string> size;
  std::string error;  // a part of the text, for Invalid
};

// The rows also pin how options interact. A value may follow its option or be joined to it with
// '=', and "--" ends the options, so "--odd.png" after it is a file. With "a.png --help --bogus"
// the result is Help: the file before --help is kept and the unknown option after it raises no
// error.
TEST(LaunchOptions, EachFormOfTheLine) {
  const std::vector<LaunchCase> cases = {
      {{}, LaunchMode::Window, {}, {}, {}, ""},
      {{"a.png", "file:///p/b c.png", "-"}, LaunchMode::Window, {"a.png", "file:///p/b c.png", "-"}, {}, {}, ""},
      // A window launch keeps other addresses: the running window refuses them one by one.
      {{"https://x.example/a.png", "a.png"}, LaunchMode::Window, {"https://x.example/a.png", "a.png"}, {}, {}, ""},
      {{"--upload", "--format", "markdown", "--size=thumb", "a.png", "dir"},
       LaunchMode::Upload,
       {"a.png", "dir"},
       "markdown",
       "thumb",
       ""},
      {{"--format=html", "--upload", "--", "--odd.png"}, LaunchMode::Upload, {"--odd.png"}, "html", {}, ""},
      {{"--upload", "C:odd.png", "name:with colon.png"},
       LaunchMode::Upload,
       {"C:odd.png", "name:with colon.png"},
       {},
       {},
       ""},
      {{"--screenshot"}, LaunchMode::Screenshot, {}, {}, {}, ""},
      {{"a.png", "--help", "--bogus"}, LaunchMode::Help, {"a.png"}, {}, {}, ""},
      {{"-h"}, LaunchMode::Help, {}, {}, {}, ""},
      {{"--version"}, LaunchMode::Version, {}, {}, {}, ""},
      {{"--upload"}, LaunchMode::Invalid, {}, {}, {}, "--upload needs at least one file"},
      {{"--upload", "--format", "gif", "a.png"}, LaunchMode::Invalid, {}, {}, {}, "unknown format 'gif'"},
      {{"--upload", "--size", "huge", "a.png"}, LaunchMode::Invalid, {}, {}, {}, "unknown size 'huge'"},
      {{"--upload", "a.png", "--format"}, LaunchMode::Invalid, {}, {}, {}, "--format needs a value"},
      {{"--format", "direct", "a.png"}, LaunchMode::Invalid, {}, {}, {}, "go with --upload"},
      {{"--upload", "https://x.example/a.png"}, LaunchMode::Invalid, {}, {}, {}, "only files and file:// addresses"},
      {{"--upload", "FILE:///a.png"}, LaunchMode::Upload, {"FILE:///a.png"}, {}, {}, ""},
      {{"--screenshot", "a.png"}, LaunchMode::Invalid, {}, {}, {}, "takes no files"},
      {{"--upload", "--screenshot", "a.png"}, LaunchMode::Invalid, {}, {}, {}, "cannot be combined"},
      {{"--frobnicate"}, LaunchMode::Invalid, {}, {}, {}, "unknown option --frobnicate"},
  };
  for (const LaunchCase& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    // The checks print values but not the arguments, so the trace says which row failed.
    SCOPED_TRACE(line);
    const LaunchRequest r = parse_launch(c.args);
    EXPECT_EQ(r.mode, c.mode);
    // A refused launch is judged by its text alone. The piece is searched for anywhere in the
    // message, so a row needs a non-empty piece: an empty one would be found at position 0 of any
    // text.
    if (c.mode == LaunchMode::Invalid) {
      EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
      continue;
    }
    EXPECT_EQ(r.files, c.files);
    EXPECT_EQ(r.format, c.format);
    EXPECT_EQ(r.size, c.size);
  }
}

TEST(LaunchOptions, ForeignAddresses) {
  for (const char* foreign : {"https://a/b.png", "sftp://host/x.png", "smb:/share", "x-y.z+w://q"})
    EXPECT_TRUE(is_foreign_uri(foreign)) << foreign;
  for (const char* local : {"file:///a.png", "File://localhost/a", "/abs/a:b.png", "a.png", "C:x.png", ":x", "1a://b",
                            "name:with colon.png", "rel/dir:/x.png"})
    EXPECT_FALSE(is_foreign_uri(local)) << local;
}

// Both limits are inclusive and each side is checked by itself: 480x320 and the full 1280x800 are
// kept, while 479, 319, 1281 or 801 on one side alone brings back the whole fallback, not a
// clamped size. With no screen known the upper limit drops out, so 3000x2000 is kept.
TEST(WindowSizeRestored, OnlyASizeThatFitsIsUsed) {
  const WindowSize fallback{1080, 700};
  const WindowSize screen{1280, 800};
  struct Case {
    std::optional<WindowSize> saved;
    std::optional<WindowSize> screen;
    WindowSize expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, screen, fallback},
      {WindowSize{900, 620}, screen, {900, 620}},
      {WindowSize{1280, 800}, screen, {1280, 800}},
      {WindowSize{1281, 620}, screen, fallback},
      {WindowSize{900, 801}, screen, fallback},
      {WindowSize{479, 620}, screen, fallback},
      {WindowSize{900, 319}, screen, fallback},
      {WindowSize{480, 320}, screen, {480, 320}},
      {WindowSize{-5, 620}, screen, fallback},
      {WindowSize{3000, 2000}, std::nullopt, {3000, 2000}},
  };
  for (const Case& c : cases) {
    const WindowSize got = restored_size(c.saved, fallback, c.screen);
    EXPECT_EQ(got.width, c.expected.width);
    EXPECT_EQ(got.height, c.expected.height);
  }
}

}  // namespace
}  // namespace corvane::shell
