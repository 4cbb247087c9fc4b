#include "upload/file_name.h"

#include "text/utf8.h"

namespace corvane::upload {

std::string file_name_of(std::string_view path) {
  std::string_view last;
  bool any = false;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    // Empty and "." components vanish, as they do when a path is normalised.
    if (!part.empty() && part != ".") {
      last = part;
      any = true;
    }
    start = end + 1;
  }
  if (!any || last == ".." || !text::is_valid_utf8(last)) return "image.jpg";
  return std::string(last);
}

}  // namespace corvane::upload
