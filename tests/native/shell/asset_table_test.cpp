/*
 * Covers the path from a request to an embedded file: the request path is decoded to a key, the
 * key is looked up in a table, the entry is decompressed and a MIME type is chosen by extension.
 * Small tables are packed on the spot with the brotli helper, while one test compares the real
 * embedded table with the staged directory on disk.
 */
#include "shell/asset_table.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

namespace corvane::shell {
namespace {

// Packs raw in one call. size goes in as the capacity of out and comes back as the number of bytes
// written, so out must be cut to it afterwards; leftover zero bytes would otherwise count as
// compressed data.
std::string brotli(const std::string& raw) {
  std::size_t size = BrotliEncoderMaxCompressedSize(raw.size()) + 16;
  std::string out(size, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                                    reinterpret_cast<const uint8_t*>(raw.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

TEST(AssetTable, FindsExactPathsOnly) {
  const std::string a = brotli("a"), b = brotli("b"), c = brotli("c");
  // Entries are listed in ascending path order, the same order the embedded table is held to
  // further down.
  const AssetEntry table[] = {{"/assets/logo.png", a, 1}, {"/index.html", b, 1}, {"/main.js", c, 1}};
  EXPECT_EQ(find_asset(table, "/index.html"), &table[1]);
  EXPECT_EQ(find_asset(table, "/assets/logo.png"), &table[0]);
  EXPECT_EQ(find_asset(table, "/main.js"), &table[2]);
  for (const char* miss : {"", "/", "index.html", "/INDEX.HTML", "/index.htm", "/index.html/", "/assets", "/zzz"})
    EXPECT_EQ(find_asset(table, miss), nullptr) << miss;
  EXPECT_EQ(find_asset({}, "/index.html"), nullptr);
}

TEST(AssetTable, DecompressesAndChecksTheSize) {
  std::string raw;
  // 7 is odd, so the bytes run through all 256 values before repeating. The data thus includes NUL
  // and non-ASCII bytes, yet still compresses well.
  for (int i = 0; i < 5000; ++i) raw += static_cast<char>(i * 7);
  const std::string packed = brotli(raw);
  EXPECT_EQ(decompress_asset({"/x", packed, raw.size()}), raw);

  const std::string empty = brotli("");
  // An empty file must come back as an empty string, which differs from the empty optional that
  // signals failure.
  EXPECT_EQ(decompress_asset({"/empty", empty, 0}), std::string());

  EXPECT_FALSE(decompress_asset({"/x", packed, raw.size() - 1}));  // recorded size too small
  EXPECT_FALSE(decompress_asset({"/x", packed, raw.size() + 1}));  // or too large
  std::string corrupt = packed;
  corrupt.resize(corrupt.size() / 2);
  EXPECT_FALSE(decompress_asset({"/x", corrupt, raw.size()}));
  // 17 is the length of this text, so returning the input unchanged would match the recorded size
  // and still be caught here.
  EXPECT_FALSE(decompress_asset({"/x", "not brotli at all", 17}));
}

TEST(AssetTable, EmbeddedTableIsTheStagedPageByteForByte) {
  namespace fs = std::filesystem;
  const fs::path root = CORVANE_STAGED_UI_DIR;
  std::set<std::string> staged;
  // Keys are built as the table spells them: relative to the root, with forward slashes on every
  // platform and one leading slash.
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) staged.insert("/" + e.path().lexically_relative(root).generic_string());

  const auto table = page::embedded_assets();
  std::set<std::string> embedded;
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (i > 0) {
      EXPECT_LT(table[i - 1].path, table[i].path) << "sorted, no duplicates";
    }
    embedded.insert(std::string(table[i].path));
    // The leading slash is dropped because joining an absolute path with / would discard root.
    std::ifstream in(root / std::string(table[i].path.substr(1)), std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(decompress_asset(table[i]), file) << table[i].path;
    // The 8 bytes allow for tiny files, which brotli can make slightly larger; an empty file still
    // needs a byte.
    EXPECT_LE(table[i].compressed.size(), file.size() + 8) << table[i].path;
  }
  // Comparing whole sets catches both a staged file that was not embedded and an embedded one that
  // is no longer staged.
  EXPECT_EQ(embedded, staged);
}

TEST(AssetTable, RequestPathsBecomeKeys) {
  struct Case {
    const char* in;
    std::optional<std::string> key;
  };
  const Case cases[] = {
      {"/index.html", "/index.html"},
      {"/a%20b.png", "/a b.png"},
      {"/%2e%2e/etc/passwd", "/../etc/passwd"},  // decoded, then simply not in the table
      {"/caf%C3%A9.js", "/caf\xC3\xA9.js"},
      {"/x%2", std::nullopt},
      {"/x%", std::nullopt},
      {"/x%zz", std::nullopt},
      {"/x%00.html", std::nullopt},
      {"index.html", std::nullopt},
      {"", std::nullopt},
  };
  // A key needs a leading slash and complete two-digit hex escapes, and may not decode to a NUL;
  // otherwise there is none.
  for (const Case& c : cases) EXPECT_EQ(asset_key_from_request_path(c.in), c.key) << c.in;
}

// Only a dot in the last component counts, so /dir.js/file gets the fallback type, and case is
// ignored, so LOGO.PNG is still a PNG.
TEST(AssetTable, MimeTypesByExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/style.css", "text/css; charset=utf-8"},
      {"/main.js", "text/javascript; charset=utf-8"},
      {"/locales/i18n-data.js", "text/javascript; charset=utf-8"},
      {"/assets/corvane_logo.png", "image/png"},
      {"/assets/LOGO.PNG", "image/png"},
      {"/a.svg", "image/svg+xml"},
      {"/a.woff2", "font/woff2"},
      {"/a.json", "application/json"},
      {"/README", "application/octet-stream"},
      {"/dir.js/file", "application/octet-stream"},
      {"/a.unknown", "application/octet-stream"},
  };
  for (const auto& [path, mime] : cases) EXPECT_EQ(mime_type_for(path), mime) << path;
}

}  // namespace
}  // namespace corvane::shell
