// The file name an upload reports for a local path: its last component, or
// the fixed fallback when the path has none.
#pragma once

#include <string>
#include <string_view>

namespace corvane::upload {

// The last component of `path` (trailing separators and "." components
// ignored), or "image.jpg" when there is none, it is "..", or not UTF-8.
std::string file_name_of(std::string_view path);

}  // namespace corvane::upload
