#include "exporting/file_stem.h"

namespace corvane::exporting {

namespace {

// The last path component, ignoring trailing "/" and "." components; empty if none.
std::string_view last_component(std::string_view name) {
  for (;;) {
    while (!name.empty() && name.back() == '/') name.remove_suffix(1);
    if (name == ".") return {};
    if (name.size() >= 2 && name.substr(name.size() - 2) == "/.") {
      name.remove_suffix(1);
      continue;
    }
    break;
  }
  const auto slash = name.find_last_of('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

}  // namespace

std::string_view file_stem(std::string_view file_name) {
  const std::string_view last = last_component(file_name);
  if (last.empty() || last == "..") return file_name;
  const auto dot = last.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0) return last;
  return last.substr(0, dot);
}

}  // namespace corvane::exporting
