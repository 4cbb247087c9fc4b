// UTF-8 well-formedness and repair, shared by everything that reads outside
// bytes: file names, URL input and the image host's replies.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::text {

// True when `bytes` is well-formed UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF, no truncated sequence.
bool is_valid_utf8(std::string_view bytes);

// The length of the well-formed sequence that starts `bytes` (1 for ASCII), or 0
// when it is ill-formed or cut short.
std::size_t utf8_sequence_length(std::string_view bytes);

// `bytes` with every maximal ill-formed subsequence replaced by U+FFFD, as the
// Encoding Standard's UTF-8 decoder does.
std::string repair_utf8(std::string_view bytes);

// Appends the UTF-8 form of the scalar value `code` (at most U+10FFFF, no surrogate).
void append_utf8(std::string& out, char32_t code);

}  // namespace corvane::text
