/*
 * Percent-encodes and decodes text byte by byte. Encoding looks each byte up in a table built at
 * compile time, which holds one bit per encode set the byte belongs to. Decoding uses no set.
 */
#include "url/encoding.h"

#include <array>

namespace corvane::url::detail {
namespace {

// '#' enters at query, so it is also in special-query, path and userinfo, but not in fragment. '%'
// is in no set, so an escape already in the text passes through unchanged.
constexpr std::array<std::uint8_t, 256> make_sets() {
  std::array<std::uint8_t, 256> t{};
  for (int b = 0; b < 256; ++b) {
    std::uint8_t bits = 0;
    const bool c0 = b < 0x20 || b > 0x7E;
    if (c0) bits |= kC0Control;
    const bool fragment = c0 || b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
    if (fragment) bits |= kFragment;
    const bool query = c0 || b == ' ' || b == '"' || b == '#' || b == '<' || b == '>';
    if (query) bits |= kQuery;
    if (query || b == '\'') bits |= kSpecialQuery;
    const bool path = query || b == '?' || b == '^' || b == '`' || b == '{' || b == '}';
    if (path) bits |= kPath;
    const bool userinfo =
        path || b == '/' || b == ':' || b == ';' || b == '=' || b == '@' || (b >= '[' && b <= '^') || b == '|';
    if (userinfo) bits |= kUserinfo;
    t[static_cast<std::size_t>(b)] = bits;
  }
  return t;
}

constexpr std::array<std::uint8_t, 256> kSets = make_sets();

}  // namespace

bool in_encode_set(unsigned char byte, EncodeSet set) { return (kSets[byte] & set) != 0; }

void append_encoded(std::string& out, char byte, EncodeSet set) {
  // A plain char may be signed; without the cast, the shift below could give a negative index.
  const auto b = static_cast<unsigned char>(byte);
  if (!in_encode_set(b, set)) {
    out.push_back(byte);
    return;
  }
  out.push_back('%');
  out.push_back(text::kHexUpper[b >> 4]);
  out.push_back(text::kHexUpper[b & 0x0F]);
}

void append_encoded(std::string& out, std::string_view text, EncodeSet set) {
  for (char c : text) append_encoded(out, c, set);
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '%' without two hex digits after it is kept. There is one pass only: "%2541" gives "%41",
    // not "A".
    if (text[i] == '%' && i + 2 < text.size() && is_ascii_hex(text[i + 1]) && is_ascii_hex(text[i + 2])) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace corvane::url::detail
