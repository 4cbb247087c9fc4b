// UTF-8 well-formedness of byte strings (no overlong forms, no surrogates,
// nothing above U+10FFFF), for names read from the file system.
#pragma once

#include <string_view>

namespace corvane::paths {

bool is_valid_utf8(std::string_view bytes);

}  // namespace corvane::paths
