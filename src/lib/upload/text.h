// Small text helpers of the upload service: lossy UTF-8 decoding of reply
// bodies and the file name reported for a local path.
#pragma once

#include <string>
#include <string_view>

namespace corvane::upload {

// `bytes` as valid UTF-8: every maximal ill-formed subsequence becomes U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// The last component of `path` (trailing separators and "." components
// ignored), or "image.jpg" when there is none, it is "..", or not UTF-8.
std::string file_name_of(std::string_view path);

}  // namespace corvane::upload
