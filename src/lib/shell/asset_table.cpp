/*
 * Takes a page request from its URL path to the bytes and content type of an embedded file. The
 * path is first decoded into a key, the key is looked up in a table sorted by path, and the entry
 * found is decompressed into a new string; the type comes from the path's extension alone. The
 * functions share no state, and a failed step gives an empty result for the caller to answer.
 */
#include "shell/asset_table.h"

#include <brotli/decode.h>

#include <algorithm>

#include "text/ascii.h"

namespace corvane::shell {

// Binary search, so the table must be sorted by path in string_view order; an unsorted one would
// miss entries. The pointer returned points into the table.
const AssetEntry* find_asset(std::span<const AssetEntry> table, std::string_view path) {
  auto it = std::lower_bound(table.begin(), table.end(), path,
                             [](const AssetEntry& e, std::string_view p) { return e.path < p; });
  if (it == table.end() || it->path != path) return nullptr;
  return &*it;
}

std::optional<std::string> decompress_asset(const AssetEntry& entry) {
  std::string out(entry.size, '\0');
  std::size_t decoded = entry.size;
  // An empty file still has a valid (tiny) stream; the decoder wants a non-null buffer.
  char dummy = 0;
  auto* dst = reinterpret_cast<uint8_t*>(entry.size ? out.data() : &dummy);
  // With a capacity of 1 the decoder can finish an empty stream; it then sets the count to 0,
  // which matches the entry's size below.
  if (entry.size == 0) decoded = 1;
  BrotliDecoderResult r = BrotliDecoderDecompress(
      entry.compressed.size(), reinterpret_cast<const uint8_t*>(entry.compressed.data()), &decoded, dst);
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  // A stream shorter than the recorded size decodes successfully, so the count is compared too.
  if (decoded != entry.size) return std::nullopt;
  return out;
}

std::string_view mime_type_for(std::string_view path) {
  struct Type {
    std::string_view ext;
    std::string_view mime;
  };
  static constexpr Type kTypes[] = {
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"txt", "text/plain; charset=utf-8"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"bmp", "image/bmp"},
      {"svg", "image/svg+xml"},
      {"ico", "image/x-icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"wasm", "application/wasm"},
  };
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  // A dot before the last slash belongs to a folder: "/v1.2/readme" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  const std::string ext = text::ascii_lower(path.substr(dot + 1));
  for (const Type& t : kTypes)
    if (t.ext == ext) return t.mime;
  return "application/octet-stream";
}

// The leading slash stays in the key, and escapes are decoded once: "/a%20b" gives "/a b", while
// "/%2541" gives "/%41". A cut or non-hex escape, or a NUL, refuses the whole path.
std::optional<std::string> asset_key_from_request_path(std::string_view path) {
  if (path.empty() || path.front() != '/') return std::nullopt;
  std::string key;
  key.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    char c = path[i];
    if (c == '%') {
      if (i + 2 >= path.size()) return std::nullopt;
      const int hi = text::hex_value(path[i + 1]), lo = text::hex_value(path[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    if (c == '\0') return std::nullopt;
    key.push_back(c);
  }
  return key;
}

}  // namespace corvane::shell
