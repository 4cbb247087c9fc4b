// The name parts of a '/'-separated path: its last component and a name's stem.
#pragma once

#include <string_view>

namespace corvane::text {

// The last component of `path`, ignoring trailing "/" and "." components:
// "a/b/" -> "b", "a/b/." -> "b", "x/.." -> "..", and empty for "", "/" or ".".
std::string_view last_path_component(std::string_view path);

// A name without its last extension, unless its only dot is the first character:
// "archive.tar.gz" -> "archive.tar", ".env" -> ".env", "photo." -> "photo".
std::string_view strip_extension(std::string_view name);

}  // namespace corvane::text
