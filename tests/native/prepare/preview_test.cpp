/*
 * Checks how previews are made, keyed and cached. make_preview returns encoded bytes with their
 * MIME type, and decode() opens those bytes again to measure what really came out. preview_key
 * ties a preview to a file's state on disk and to the requested edge. The cache is tested apart
 * from both, with handmade keys and tiny strings in place of pictures, so its byte count can be
 * followed by hand.
 */
#include "prepare/preview.h"

#include <gtest/gtest.h>
#include <vips/vips.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
using corvane::ErrorKind;
using corvane::prepare::make_preview;
using corvane::prepare::Preview;
using corvane::prepare::preview_key;
using corvane::prepare::PreviewCache;
using corvane::prepare::PreviewKey;

namespace {

const fs::path kData = fs::path(CORVANE_TESTDATA_DIR) / "prepare";

struct Decoded {
  int width = 0;
  int height = 0;
  int bands = 0;
};

Decoded decode(const std::string& bytes) {
  // libvips reads from the caller's buffer without copying it, so the image must be released
  // before `bytes` goes away.
  VipsImage* image = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr);
  if (!image) return {};
  Decoded d{vips_image_get_width(image), vips_image_get_height(image), vips_image_get_bands(image)};
  g_object_unref(image);
  return d;
}

// The process id keeps parallel runs apart, but tests in one process share the folder and need
// distinct file names. An empty name yields the folder itself, which the key test uses.
fs::path scratch(const std::string& name) {
  const fs::path dir = fs::temp_directory_path() / ("corvane-preview-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  return dir / name;
}

// A small picture written by libvips: `bands` 4 has transparency.
fs::path write_png(const std::string& name, int width, int height, int bands) {
  const fs::path path = scratch(name);
  VipsImage* black = nullptr;
  EXPECT_EQ(vips_black(&black, width, height, "bands", bands, nullptr), 0);
  EXPECT_EQ(vips_pngsave(black, path.c_str(), nullptr), 0);
  g_object_unref(black);
  return path;
}

}  // namespace

TEST(Preview, IsUprightWithinTheEdgeAndAJpeg) {
  // 1600 x 1000 stored with orientation 6: upright it is taller than wide.
  auto made = make_preview((kData / "phone.jpg").string(), 96);
  ASSERT_TRUE(made) << made.error().text;
  EXPECT_EQ(made->mime, "image/jpeg");
  const Decoded d = decode(made->bytes);
  // The longer upright side goes from 1600 to 96, a factor of 0.06, so the width of 1000 becomes
  // 60.
  EXPECT_EQ(d.height, 96);
  EXPECT_EQ(d.width, 60);
  EXPECT_LT(made->bytes.size(), 16u * 1024);
}

TEST(Preview, EdgesAreClampedAndASmallImageIsNotEnlarged) {
  const fs::path small = write_png("small.png", 20, 10, 3);
  auto made = make_preview(small.string(), 96);
  ASSERT_TRUE(made) << made.error().text;
  EXPECT_EQ(decode(made->bytes).width, 20);
  EXPECT_EQ(decode(made->bytes).height, 10);

  auto huge = make_preview((kData / "phone.jpg").string(), 100000);
  ASSERT_TRUE(huge) << huge.error().text;
  // Holds only while kMaxPreviewEdge is at most 1600, the upright height of phone.jpg, since
  // images are not enlarged.
  EXPECT_EQ(decode(huge->bytes).height, static_cast<int>(corvane::prepare::kMaxPreviewEdge));
}

TEST(Preview, TransparencyIsKeptAsPng) {
  const fs::path alpha = write_png("alpha.png", 300, 200, 4);
  auto made = make_preview(alpha.string(), 64);
  ASSERT_TRUE(made) << made.error().text;
  EXPECT_EQ(made->mime, "image/png");
  const Decoded d = decode(made->bytes);
  // The height comes to 42.67 before rounding and is not checked.
  EXPECT_EQ(d.width, 64);
  EXPECT_EQ(d.bands, 4);
}

TEST(Preview, FilesThatCannotBeDecodedFail) {
  for (const char* name : {"corrupt.jpg", "truncated.jpg", "no-such-file.jpg"}) {
    auto made = make_preview((kData / name).string(), 96);
    ASSERT_FALSE(made) << name;
    // A missing file must report the same kind as a damaged one.
    EXPECT_EQ(made.error().kind, ErrorKind::prepare_failed) << name;
    EXPECT_FALSE(made.error().text.empty()) << name;
  }
}

TEST(Preview, KeyFollowsTheFileOnDisk) {
  const fs::path path = write_png("changing.png", 8, 8, 3);
  const auto before = preview_key(path.string(), 96);
  ASSERT_TRUE(before);
  EXPECT_EQ(preview_key(path.string(), 96), before);
  EXPECT_NE(preview_key(path.string(), 48), before);
  { std::ofstream(path, std::ios::app) << "more"; }
  // The appending stream was closed at its brace, so the added bytes are in the file before the
  // key is taken again.
  EXPECT_NE(preview_key(path.string(), 96), before);
  EXPECT_FALSE(preview_key(scratch("missing.png").string(), 96));
  EXPECT_FALSE(preview_key(scratch("").string(), 96)) << "a folder has no preview";
}

TEST(PreviewCache, KeepsTheMostRecentlyUsedWithinItsBytes) {
  PreviewCache cache(10);
  auto key = [](const char* p) { return PreviewKey{p, 96, 1, 1}; };
  cache.put(key("a"), Preview{"aaaa", "image/jpeg"});
  cache.put(key("b"), Preview{"bbbb", "image/jpeg"});
  // A lookup counts as use and changes the order. Without it, `a` would be the oldest and would be
  // dropped instead of `b`.
  ASSERT_TRUE(cache.find(key("a")));  // a is now the most recent
  // 4 + 4 + 4 is 12, over the limit of 10, so one entry goes and 8 bytes remain.
  cache.put(key("c"), Preview{"cccc", "image/jpeg"});
  EXPECT_TRUE(cache.find(key("a")));
  EXPECT_FALSE(cache.find(key("b"))) << "the least recently used goes first";
  EXPECT_EQ(cache.find(key("c"))->bytes, "cccc");
  EXPECT_EQ(cache.bytes(), 8u);

  cache.put(key("a"), Preview{"AA", "image/png"});  // replaced, not counted twice
  // The old 4 bytes of `a` are subtracted before the new 2 are added: 8 - 4 + 2 = 6.
  EXPECT_EQ(cache.bytes(), 6u);
  EXPECT_EQ(cache.find(key("a"))->mime, "image/png");

  // 11 bytes can't fit in 10. The entry is turned away without first evicting the others, so the
  // count stays at 6.
  cache.put(key("big"), Preview{std::string(11, 'x'), "image/jpeg"});
  EXPECT_FALSE(cache.find(key("big"))) << "larger than the whole cache: not kept";
  EXPECT_EQ(cache.bytes(), 6u);
}
