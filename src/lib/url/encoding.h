// Byte-level helpers of the URL layer: percent-encode sets and percent-decoding.
// Internal to corvane_url.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "text/ascii.h"

namespace corvane::url::detail {

// Bits of the percent-encode sets; each set includes the ones it is built on.
enum EncodeSet : std::uint8_t {
  kC0Control = 1 << 0,
  kFragment = 1 << 1,
  kQuery = 1 << 2,
  kSpecialQuery = 1 << 3,
  kPath = 1 << 4,
  kUserinfo = 1 << 5,
};

bool in_encode_set(unsigned char byte, EncodeSet set);

// Appends `byte`, percent-encoded when it is in `set`. UTF-8 text is encoded byte by byte.
void append_encoded(std::string& out, char byte, EncodeSet set);
void append_encoded(std::string& out, std::string_view text, EncodeSet set);

std::string percent_decode(std::string_view text);

// The character rules of the layer are the shared ASCII ones.
using text::ascii_lower;
using text::hex_value;
using text::is_ascii;
using text::is_ascii_alpha;
using text::is_ascii_digit;
using text::is_ascii_hex;

}  // namespace corvane::url::detail
