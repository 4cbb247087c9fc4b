/*
 * Checks UTF-8 one sequence at a time and picks a usable file name out of a path. sequence_at
 * decides what is well formed for both decode_utf8_lossy and is_valid_utf8, and file_name_of
 * relies on the latter. The decoding loop always advances, because either the length returned or
 * `bad` is at least 1.
 */
#include "upload/text.h"

#include <cstdint>

namespace corvane::upload {
namespace {

// Length of the well-formed sequence at `i`, or 0 with `bad` set to the
// number of bytes forming its maximal ill-formed prefix (at least 1).
std::size_t sequence_at(std::string_view s, std::size_t i, std::size_t& bad) {
  const auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t lead = b(i);
  bad = 1;
  if (lead < 0x80) return 1;
  std::size_t need;
  // These bounds apply to the second byte only. The narrower ones below rule out overlong forms,
  // surrogates and values past the last code point.
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) {
      bad = k;
      return 0;
    }
    const std::uint8_t c = b(i + k);
    const std::uint8_t min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
    if (c < min || c > max) {
      // For E2 82 41 the third byte does not fit, so bad is 2: the decoder writes one U+FFFD and
      // reads 41 again as A.
      bad = k;
      return 0;
    }
  }
  return need + 1;
}

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t bad;
    const std::size_t n = sequence_at(bytes, i, bad);
    if (n > 0) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out.append("\xEF\xBF\xBD");
      i += bad;
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t bad;
    const std::size_t n = sequence_at(bytes, i, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string file_name_of(std::string_view path) {
  std::string_view last;
  bool any = false;
  std::size_t start = 0;
  // A trailing slash leaves start equal to the size, which gives one last empty part; after that
  // start passes the size and the loop ends.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    // Empty and "." components vanish, as they do when a path is normalised.
    if (!part.empty() && part != ".") {
      last = part;
      any = true;
    }
    start = end + 1;
  }
  if (!any || last == ".." || !is_valid_utf8(last)) return "image.jpg";
  return std::string(last);
}

}  // namespace corvane::upload
