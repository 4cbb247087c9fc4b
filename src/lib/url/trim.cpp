#include "url/trim.h"

#include <cstddef>

namespace corvane::url {
namespace {

unsigned char byte_at(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

// Length of the white-space character that starts at `i`, or 0.
std::size_t space_at(std::string_view s, std::size_t i) {
  const std::size_t left = s.size() - i;
  const unsigned char b0 = byte_at(s, i);
  if ((b0 >= 0x09 && b0 <= 0x0D) || b0 == 0x20) return 1;
  if (left >= 2 && b0 == 0xC2 && (byte_at(s, i + 1) == 0x85 || byte_at(s, i + 1) == 0xA0)) return 2;
  if (left < 3) return 0;
  const unsigned char b1 = byte_at(s, i + 1), b2 = byte_at(s, i + 2);
  if (b0 == 0xE1) return (b1 == 0x9A && b2 == 0x80) ? 3 : 0;  // U+1680
  if (b0 == 0xE3) return (b1 == 0x80 && b2 == 0x80) ? 3 : 0;  // U+3000
  if (b0 != 0xE2) return 0;
  if (b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) return 3;
  if (b1 == 0x81 && b2 == 0x9F) return 3;  // U+205F
  return 0;
}

// Length of the white-space character that ends the text, or 0.
std::size_t space_before_end(std::string_view s) {
  // Lead bytes (C2, E1, E2, E3) never occur as continuation bytes, so a match at the end is a whole character.
  for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len) {
    if (space_at(s, s.size() - len) == len) return len;
  }
  return 0;
}

}  // namespace

std::string_view trim_unicode_whitespace(std::string_view text) {
  while (!text.empty()) {
    const std::size_t n = space_at(text, 0);
    if (n == 0) break;
    text.remove_prefix(n);
  }
  while (!text.empty()) {
    const std::size_t n = space_before_end(text);
    if (n == 0) break;
    text.remove_suffix(n);
  }
  return text;
}

}  // namespace corvane::url
