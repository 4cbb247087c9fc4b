#include "shell/page_security.h"

#include "text/ascii.h"

namespace corvane::shell {

namespace {

// The scheme of an absolute address (RFC 3986: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":"),
// lower-cased; empty when there is none.
std::string scheme_of(std::string_view uri) {
  std::size_t i = 0;
  // Leading C0 controls and spaces are dropped by URL parsers; do the same so they cannot hide a scheme.
  while (i < uri.size() && static_cast<unsigned char>(uri[i]) <= 0x20) ++i;
  const std::size_t start = i;
  if (i >= uri.size() || !text::is_ascii_alpha(uri[i])) return {};
  while (i < uri.size()) {
    const char c = uri[i];
    if (c == ':') return text::ascii_lower(uri.substr(start, i - start));
    if (!text::is_ascii_alnum(c) && c != '+' && c != '-' && c != '.') return {};
    ++i;
  }
  return {};
}

}  // namespace

std::string asset_uri(std::string_view page) {
  std::string uri = std::string(kAssetScheme) + "://" + std::string(kAssetHost) + "/";
  while (!page.empty() && page.front() == '/') page.remove_prefix(1);
  uri += page;
  return uri;
}

bool is_own_origin(std::string_view uri) {
  if (scheme_of(uri) != kAssetScheme) return false;
  const auto colon = uri.find(':');
  std::string_view rest = uri.substr(colon + 1);
  if (rest.substr(0, 2) != "//") return false;
  rest.remove_prefix(2);
  const auto end = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, end);
  return text::ascii_lower(authority) == kAssetHost;
}

bool is_browser_scheme(std::string_view uri) {
  const std::string s = scheme_of(uri);
  return s == "http" || s == "https" || s == "mailto" || s == "tel";
}

}  // namespace corvane::shell
