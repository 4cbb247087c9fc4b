// Trimming of Unicode white space from UTF-8 text: the one definition of
// "trim" that the upload service and the viewer-address fallback share.
#pragma once

#include <string_view>

namespace corvane::url {

// Removes white space as Unicode's White_Space property defines it (U+0009..U+000D, U+0020, U+0085, U+00A0,
// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000) from both ends of UTF-8 text.
// Bytes that are not valid UTF-8 are never taken for white space.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace corvane::url
