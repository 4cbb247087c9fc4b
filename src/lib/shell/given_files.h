// The files the shell has handed to the page (drops, dialog picks, pasted images and screenshots,
// files from other launches): the only local files the page may have previews of. A folder handed
// over gives what lies below it, which is what expanding it lists.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace corvane::shell {

class GivenFiles {
 public:
  // Remembers an absolute path (made plain: no "." or "..", no doubled "/"); anything else is ignored.
  void add(std::string_view path);
  // True for a path handed over, or below a folder handed over. The path must already be plain and
  // absolute: a "..", "." or empty component is refused, never resolved.
  bool allows(std::string_view path) const;
  std::size_t size() const { return paths_.size(); }

 private:
  std::unordered_set<std::string> paths_;
};

// An absolute path with "." and ".." components and doubled or trailing "/" taken out; nothing for
// a relative or empty path, or one whose ".." would climb above "/".
std::optional<std::string> plain_absolute_path(std::string_view path);

// What `/.preview?path=P&size=N` asks for: the path (percent-decoded) and the edge in pixels.
struct PreviewQuery {
  std::string path;
  unsigned edge = 0;
};
// The request's query (the text after "?"); nothing when `path` or `size` is missing or unreadable,
// or either comes twice.
std::optional<PreviewQuery> parse_preview_query(std::string_view query);

}  // namespace corvane::shell
