#include "shell/given_files.h"

#include <charconv>
#include <vector>

#include "text/ascii.h"

namespace corvane::shell {
namespace {

// %XX decoded; a "%" not followed by two hex digits, or a decoded NUL, makes it unreadable.
std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size()) return std::nullopt;
      const int hi = text::hex_value(text[i + 1]);
      const int lo = text::hex_value(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (c == '+') {
      c = ' ';
    }
    if (c == '\0') return std::nullopt;
    out.push_back(c);
  }
  return out;
}

}  // namespace

std::optional<std::string> plain_absolute_path(std::string_view path) {
  if (path.empty() || path.front() != '/') return std::nullopt;
  std::vector<std::string_view> parts;
  std::size_t start = 1;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out;
  for (std::string_view part : parts) {
    out += '/';
    out += part;
  }
  return out.empty() ? std::string("/") : out;
}

void GivenFiles::add(std::string_view path) {
  if (auto plain = plain_absolute_path(path)) paths_.insert(std::move(*plain));
}

bool GivenFiles::allows(std::string_view path) const {
  const std::optional<std::string> plain = plain_absolute_path(path);
  if (!plain || *plain != path || *plain == "/") return false;
  // The path itself, then each folder above it.
  std::string candidate(path);
  for (;;) {
    if (paths_.count(candidate) != 0) return true;
    const std::size_t slash = candidate.rfind('/');
    if (slash == 0 || slash == std::string::npos) return false;
    candidate.resize(slash);
  }
}

std::optional<PreviewQuery> parse_preview_query(std::string_view query) {
  std::optional<std::string> path;
  std::optional<unsigned> edge;
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view pair = query.substr(start, end - start);
    const std::size_t eq = pair.find('=');
    const std::string_view name = pair.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    if (name == "path") {
      if (path) return std::nullopt;
      path = percent_decode(value);
      if (!path) return std::nullopt;
    } else if (name == "size") {
      if (edge) return std::nullopt;
      unsigned n = 0;
      const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      if (ec != std::errc() || ptr != value.data() + value.size() || value.empty()) return std::nullopt;
      edge = n;
    }
    start = end + 1;
  }
  if (!path || !edge || path->empty()) return std::nullopt;
  return PreviewQuery{std::move(*path), *edge};
}

}  // namespace corvane::shell
