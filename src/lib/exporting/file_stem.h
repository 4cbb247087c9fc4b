// A file name without its folder and extension, as the workbook's stem column shows it.
#pragma once

#include <string_view>

namespace corvane::exporting {

// "dir/archive.tar.gz" -> "archive.tar", ".env" -> ".env", "photo." -> "photo";
// a name with no usable last component ("", "/", "x/..") is returned whole.
std::string_view file_stem(std::string_view file_name);

}  // namespace corvane::exporting
