/*
 * Cuts the text into lines as views, trims them, and copies out what is neither blank nor comment,
 * in order, unvalidated and with duplicates kept.
 */
#include "shell/uri_list.h"

namespace corvane::shell {

std::vector<std::string> parse_uri_list(std::string_view text) {
  std::vector<std::string> uris;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // Without a newline, npos gave the line all the remaining text, so emptying it here ends the
    // loop.
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    // Some sources end the list with a NUL.
    while (!line.empty() && line.back() == '\0') line.remove_suffix(1);
    // Tested after trimming, so an indented # also marks a comment.
    if (line.empty() || line.front() == '#') continue;
    uris.emplace_back(line);
  }
  return uris;
}

}  // namespace corvane::shell
