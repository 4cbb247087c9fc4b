/*
 * Runs prepare_image on sample pictures from kData and on files made up on the spot, then reads
 * the outcome back with Exiv2, libvips or plain file access. A Prepared has three outcomes: an
 * error, success without a copy, and success holding a PreparedFile; copy_of accepts just the
 * third and reports the others as test failures. The file on disk lives as long as its
 * PreparedFile, so a test has to keep the Prepared in scope while it inspects the path. Output
 * goes below a TempDir, which takes the remains with it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <vips/vips.h>

#include <cstdio>
#include <exiv2/exiv2.hpp>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "prepare/prepare_image.h"

namespace fs = std::filesystem;
using corvane::prepare::default_folder;
using corvane::prepare::Options;
using corvane::prepare::prepare_image;
using corvane::prepare::Prepared;
using corvane::prepare::PreparedFile;
using corvane::prepare::remove_leftovers;

namespace {

const fs::path kData = fs::path(CORVANE_TESTDATA_DIR) / "prepare";

std::string read_all(const fs::path& p) {
  // Binary mode keeps the bytes as stored, which the byte-for-byte comparisons need. A file that
  // cannot be opened reads as an empty string.
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The JPEG's entropy-coded data: from the first start-of-scan marker to the end.
std::string scan_data(const std::string& jpeg) {
  const std::size_t sos = jpeg.find("\xFF\xDA");
  return sos == std::string::npos ? std::string() : jpeg.substr(sos);
}

// A fresh folder for one test, deleted with its contents on destruction. Declare it before any
// Prepared: locals are destroyed in reverse order, so the copies go first and the folder last.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the six X in place, so it needs a writable buffer and not a literal.
    std::string templ = (fs::temp_directory_path() / "corvane-prepare-XXXXXX").string();
    path_ = ::mkdtemp(templ.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// What Exiv2 finds in a file, flattened for checks. Exif, XMP and IPTC keys share one list and are
// told apart by their first part. An orientation of 1 means upright and is also what a file
// without the tag reports.
struct Meta {
  std::vector<std::string> keys;
  std::string comment;
  bool has_icc = false;
  int orientation = 1;
  bool has(std::string_view prefix) const {
    // rfind from position 0 can match at the start only, so this is a starts-with test:
    // "Exif.GPSInfo." covers the whole group of GPS tags.
    for (const auto& k : keys)
      if (k.rfind(prefix, 0) == 0) return true;
    return false;
  }
};

Meta read_meta(const std::string& path) {
  auto image = Exiv2::ImageFactory::open(path);
  // The three data sets and the comment are filled by this call; before it they are empty.
  image->readMetadata();
  Meta m;
  for (const auto& d : image->exifData()) m.keys.push_back(d.key());
  for (const auto& d : image->xmpData()) m.keys.push_back(d.key());
  for (const auto& d : image->iptcData()) m.keys.push_back(d.key());
  m.comment = image->comment();
  m.has_icc = image->iccProfileDefined();
  auto o = image->exifData().findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
  if (o != image->exifData().end()) m.orientation = static_cast<int>(o->toLong());
  return m;
}

struct Size {
  int width = 0;
  int height = 0;
};

// Gives the size as stored, without applying the orientation tag: phone.jpg itself would give 1600
// x 1000. A file libvips cannot open gives 0 x 0.
Size pixel_size(const std::string& path) {
  VipsImage* image = vips_image_new_from_file(path.c_str(), nullptr);
  if (!image) return {};
  Size s{vips_image_get_width(image), vips_image_get_height(image)};
  g_object_unref(image);
  return s;
}

// The result refers into `p`, so `p` must be a named object that outlives it. ADD_FAILURE does not
// end the test; callers therefore assert a non-empty path() before they go on, and `none` gives
// them something valid to ask.
const PreparedFile& copy_of(const Prepared& p) {
  static const PreparedFile none;
  if (!p) {
    ADD_FAILURE() << "prepare failed: " << p.error().text;
    return none;
  }
  // Two layers: `p` tells success from error, and the value inside tells whether a copy was needed
  // at all.
  const auto& made = *p;
  if (!made) {
    ADD_FAILURE() << "no copy was made";
    return none;
  }
  return *made;
}

// A noisy photo-like JPEG that compresses badly, written by libvips.
fs::path noisy_jpeg(const fs::path& dir, int width, int height) {
  VipsImage* noise = nullptr;
  EXPECT_EQ(vips_gaussnoise(&noise, width, height, "sigma", 60.0, "mean", 128.0, nullptr), 0);
  VipsImage* bands = nullptr;
  VipsImage* three[3] = {noise, noise, noise};
  EXPECT_EQ(vips_bandjoin(three, &bands, 3, nullptr), 0);
  VipsImage* rgb = nullptr;
  // The noise is floating point and, with a sigma of 60 around 128, partly outside 0 to 255; the
  // cast clips it to the 8 bits a JPEG takes.
  EXPECT_EQ(vips_cast_uchar(bands, &rgb, nullptr), 0);
  const fs::path out = dir / "noisy.jpg";
  EXPECT_EQ(vips_jpegsave(rgb, out.c_str(), "Q", 95, nullptr), 0);
  g_object_unref(rgb);
  g_object_unref(bands);
  g_object_unref(noise);
  return out;
}

// A 24-bit BMP of one colour.
fs::path solid_bmp(const fs::path& dir, int width, int height) {
  // BMP rows are padded to a multiple of 4 bytes: a width of 300 needs 900 and no padding, a width
  // of 301 needs 903 and gets 904.
  const int row = (width * 3 + 3) / 4 * 4;
  const std::uint32_t data = static_cast<std::uint32_t>(row * height);
  std::string b = "BM";
  // Header numbers are little-endian, so they are written byte by byte, lowest first, whatever the
  // machine's own order.
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  auto u16 = [&](std::uint16_t v) {
    b.push_back(static_cast<char>(v & 0xFF));
    b.push_back(static_cast<char>(v >> 8));
  };
  // 54 is the 14-byte file header plus the 40-byte info header, and so the offset of the pixels.
  // For 300 x 200 the data is 180000 bytes and the file 180054. The order of these calls is the
  // file layout.
  u32(54 + data), u32(0), u32(54), u32(40), u32(width), u32(height), u16(1), u16(24), u32(0), u32(data);
  u32(2835), u32(2835), u32(0), u32(0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) b += "\x20\x80\xC0";
    b.append(static_cast<std::size_t>(row - width * 3), '\0');
  }
  const fs::path out = dir / "plain.bmp";
  // The unnamed stream is closed at the end of this statement, so the file is complete before its
  // path is returned.
  std::ofstream(out, std::ios::binary) << b;
  return out;
}

mode_t mode_of(const fs::path& p) {
  // Zeroed first, so a failed stat gives mode 0, which matches none of the expected modes.
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

}  // namespace

TEST(Prepare, RemovingLocationKeepsEverythingElseAndTheImageData) {
  TempDir dir;
  const fs::path photo = kData / "phone.jpg";
  const std::string before = read_all(photo);
  Options o;
  o.remove_location = true;
  // The "prepared" folder does not exist yet: prepare_image has to create it, and its mode is
  // checked below.
  const Prepared p = prepare_image(photo.string(), "phone.jpg", o, (dir.path() / "prepared").string());
  const PreparedFile& copy = copy_of(p);
  ASSERT_FALSE(copy.path().empty());
  EXPECT_EQ(copy.file_name(), "phone.jpg");
  EXPECT_EQ(read_all(photo), before) << "the original is never changed";
  const Meta m = read_meta(copy.path());
  // Location can sit in Exif, XMP and IPTC alike. For each of the three, one place tag must be
  // gone and a neighbour that says nothing about place must stay.
  EXPECT_FALSE(m.has("Exif.GPSInfo.")) << "GPS tags left";
  EXPECT_FALSE(m.has("Xmp.photoshop.City"));
  EXPECT_FALSE(m.has("Iptc.Application2.City"));
  EXPECT_TRUE(m.has("Exif.Image.Make"));
  EXPECT_TRUE(m.has("Exif.Photo.DateTimeOriginal"));
  EXPECT_TRUE(m.has("Xmp.dc.creator"));
  EXPECT_TRUE(m.has("Iptc.Application2.Caption"));
  EXPECT_EQ(m.comment, "A comment");
  EXPECT_EQ(m.orientation, 6);
  EXPECT_TRUE(m.has_icc);
  // Equal scan data shows that the pixels were not compressed again. They were not turned either,
  // which is why orientation 6 has to stay.
  EXPECT_EQ(scan_data(read_all(copy.path())), scan_data(before)) << "the image data is re-encoded";
  EXPECT_EQ(mode_of(dir.path() / "prepared"), 0700u);
  EXPECT_EQ(mode_of(copy.path()), 0600u);
}

TEST(Prepare, RemovingAllMetadataKeepsOrientationAndProfile) {
  TempDir dir;
  const fs::path photo = kData / "phone.jpg";
  Options o;
  o.remove_metadata = true;
  const Prepared p = prepare_image(photo.string(), "phone.jpg", o, dir.path().string());
  const PreparedFile& copy = copy_of(p);
  ASSERT_FALSE(copy.path().empty());
  const Meta m = read_meta(copy.path());
  // Compares the whole list instead of asking has(), so one extra key of any family fails the
  // test.
  EXPECT_EQ(m.keys, (std::vector<std::string>{"Exif.Image.Orientation"}));
  EXPECT_EQ(m.comment, "");
  EXPECT_EQ(m.orientation, 6);
  EXPECT_TRUE(m.has_icc);
  EXPECT_EQ(scan_data(read_all(copy.path())), scan_data(read_all(photo)));
}

TEST(Prepare, ShrinkingAppliesOrientationKeepsTheProfileAndTheRules) {
  TempDir dir;
  Options o;
  o.remove_location = true;
  o.max_edge = 1000;
  const Prepared p = prepare_image((kData / "phone.jpg").string(), "phone.jpg", o, dir.path().string());
  const PreparedFile& copy = copy_of(p);
  ASSERT_FALSE(copy.path().empty());
  // 1600 x 1000 stored, turned a quarter by its orientation: upright it is 1000 wide and 1600 high.
  const Size s = pixel_size(copy.path());
  // The upright 1000 x 1600 is scaled by 1000 / 1600 = 0.625, which gives 625 x 1000.
  EXPECT_EQ(s.height, 1000);
  EXPECT_EQ(s.width, 625);
  const Meta m = read_meta(copy.path());
  // The pixels are now turned, so the tag must say upright; a leftover 6 would make viewers turn
  // the picture a second time.
  EXPECT_EQ(m.orientation, 1);
  EXPECT_TRUE(m.has_icc);
  EXPECT_FALSE(m.has("Exif.GPSInfo."));
}

TEST(Prepare, ShrinkingToABytesLimitLowersQualityThenSize) {
  TempDir dir;
  const fs::path big = noisy_jpeg(dir.path(), 2400, 1600);
  const auto big_size = fs::file_size(big);
  // The source must exceed both limits below, or no copy would be made and copy_of would fail.
  ASSERT_GT(big_size, 1'000'000u);
  // At 2400 x 1600 these limits leave 1.25 and 0.25 bits per pixel, so the second asks for far
  // stronger reduction.
  for (const std::uint64_t limit : {600'000ull, 120'000ull}) {
    Options o;
    o.max_bytes = limit;
    const Prepared p = prepare_image(big.string(), "noisy.jpg", o, (dir.path() / "out").string());
    const PreparedFile& copy = copy_of(p);
    ASSERT_FALSE(copy.path().empty());
    EXPECT_LE(fs::file_size(copy.path()), limit);
    // Zero would mean libvips cannot open the result. The exact width is left open, since the size
    // may be lowered to meet the limit.
    EXPECT_GT(pixel_size(copy.path()).width, 0);
  }
}

TEST(Prepare, WhatIsWithinTheLimitsIsSentAsItIs) {
  TempDir dir;
  struct Case {
    const char* what;
    fs::path file;
    Options options;
  };
  Options edge_only;
  edge_only.max_edge = 4000;
  Options nothing;
  // An edge limit leaves the animation alone, whereas a byte limit it exceeds is an error, as
  // FailuresSayWhy checks.
  Options animated_edge;
  animated_edge.max_edge = 10;
  Options gif_location;
  gif_location.remove_location = true;
  const fs::path text = dir.path() / "notes.png";
  std::ofstream(text) << "bytes in no image format at all";
  const std::vector<Case> cases = {
      {"no image format, only location to remove", text, gif_location},
      {"larger limit than the image", kData / "phone.jpg", edge_only},
      {"no option", kData / "phone.jpg", nothing},
      {"an animation is never altered", kData / "anim.gif", animated_edge},
      {"a GIF has no location to remove", kData / "anim.gif", gif_location},
  };
  for (const Case& c : cases) {
    const Prepared p = prepare_image(c.file.string(), c.file.filename().string(), c.options, dir.path().string());
    ASSERT_TRUE(p.ok()) << c.what << ": " << p.error().text;
    // Success with an empty value: the original can be sent and no copy exists.
    EXPECT_FALSE(*p) << c.what;
  }
  Options location;
  location.remove_location = true;
  const Prepared twice =
      prepare_image((kData / "phone.jpg").string(), "phone.jpg", location, (dir.path() / "a").string());
  // `twice` must stay alive here, because its file is the input of this second run.
  const Prepared again = prepare_image(copy_of(twice).path(), "phone.jpg", location, (dir.path() / "b").string());
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(*again) << "a photo without location needs no copy";
}

TEST(Prepare, FailuresSayWhy) {
  TempDir dir;
  Options edge;
  edge.max_edge = 100;
  Options tiny;
  tiny.max_bytes = 10;
  Options location;
  location.remove_location = true;
  struct Case {
    const char* what;
    fs::path file;
    Options options;
    std::string contains;
  };
  // An empty `contains` is found in any text, so those cases ask only for some reason to be given.
  const std::vector<Case> cases = {
      {"not an image", kData / "corrupt.jpg", edge, ""},
      {"cut short", kData / "truncated.jpg", edge, ""},
      {"garbage with only location to remove", kData / "corrupt.jpg", location, ""},
      {"animation too large", kData / "anim.gif", tiny, "animated GIF"},
      {"missing", dir.path() / "none.jpg", location, "No such file"},
  };
  for (const Case& c : cases) {
    const Prepared p = prepare_image(c.file.string(), "x.jpg", c.options, (dir.path() / "out").string());
    ASSERT_FALSE(p.ok()) << c.what;
    const std::string& reason = p.error().text;
    EXPECT_FALSE(reason.empty()) << c.what;
    EXPECT_NE(reason.find(c.contains), std::string::npos) << c.what << ": " << reason;
  }
  // A failure may come before the folder is created, and is_empty would throw on a missing one.
  if (fs::exists(dir.path() / "out")) {
    EXPECT_TRUE(fs::is_empty(dir.path() / "out")) << "a failure leaves no copy";
  }
}

TEST(Prepare, ABmpTooLargeGoesAsPng) {
  TempDir dir;
  const fs::path bmp = solid_bmp(dir.path(), 300, 200);
  Options o;
  o.max_edge = 150;
  const Prepared p = prepare_image(bmp.string(), "plain.bmp", o, (dir.path() / "out").string());
  const PreparedFile& copy = copy_of(p);
  ASSERT_FALSE(copy.path().empty());
  // The file name must follow the new format, and the first bytes confirm that the content did
  // too.
  EXPECT_EQ(copy.file_name(), "plain.png");
  EXPECT_EQ(read_all(copy.path()).substr(0, 4), "\x89PNG");
  const Size s = pixel_size(copy.path());
  EXPECT_EQ(s.width, 150);
  EXPECT_EQ(s.height, 100);
}

TEST(Prepare, TheCopyGoesWithItsOwnerAndLeftoversAreSwept) {
  TempDir dir;
  Options o;
  o.remove_location = true;
  std::string path;
  {
    Prepared p = prepare_image((kData / "phone.jpg").string(), "phone.jpg", o, dir.path().string());
    std::optional<PreparedFile> copy = std::move(*p);
    ASSERT_TRUE(copy);
    path = copy->path();
    // Ownership has passed from `p` to `copy` to `moved`. The file must survive both moves and go
    // once, when this scope ends.
    PreparedFile moved = std::move(*copy);
    EXPECT_TRUE(fs::exists(path));
  }
  EXPECT_FALSE(fs::exists(path));
  // Two strays side by side: the sweep must take the one named like a prepared copy and leave the
  // other file in the same folder.
  std::ofstream(dir.path() / "prepared-left.jpg") << "x";
  std::ofstream(dir.path() / "someone-else.txt") << "x";
  remove_leftovers(dir.path().string());
  EXPECT_FALSE(fs::exists(dir.path() / "prepared-left.jpg"));
  EXPECT_TRUE(fs::exists(dir.path() / "someone-else.txt"));
  EXPECT_NE(default_folder().find("/corvane-uploader/prepared"), std::string::npos);
}
