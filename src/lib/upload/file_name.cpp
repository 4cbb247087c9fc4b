/*
 * Reduces a local path to a name for the upload; only the last component must be UTF-8, not its
 * parent directories.
 */
#include "upload/file_name.h"

#include "text/path_name.h"
#include "text/utf8.h"

namespace corvane::upload {

std::string file_name_of(std::string_view path) {
  const std::string_view last = text::last_path_component(path);
  if (last.empty() || last == ".." || !text::is_valid_utf8(last)) return "image.jpg";
  return std::string(last);
}

}  // namespace corvane::upload
