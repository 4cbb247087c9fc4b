/*
 * Isolates the last path component before stripping the extension, so a folder's dot is not
 * mistaken for one.
 */
#include "exporting/file_stem.h"

#include "text/path_name.h"

namespace corvane::exporting {

std::string_view file_stem(std::string_view file_name) {
  const std::string_view last = text::last_path_component(file_name);
  if (last.empty() || last == "..") return file_name;
  return text::strip_extension(last);
}

}  // namespace corvane::exporting
