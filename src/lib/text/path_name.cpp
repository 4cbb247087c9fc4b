/*
 * Cuts path text purely by characters and returns views into the caller's buffer, so a result
 * lives only as long as that buffer.
 */
#include "text/path_name.h"

namespace corvane::text {

std::string_view last_path_component(std::string_view path) {
  for (;;) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (last != ".") return last;
    if (slash == std::string_view::npos) return {};
    // Dropping "." can expose more slashes, hence the loop: "a//." becomes "a/", then "a".
    path = path.substr(0, slash);
  }
}

std::string_view strip_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

}  // namespace corvane::text
