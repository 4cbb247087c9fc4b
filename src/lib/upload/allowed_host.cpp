#include "upload/allowed_host.h"

#include "text/ascii.h"
#include "url/trim.h"
#include "url/url.h"

namespace corvane::upload {
namespace {

// A parsed special host is an IP address when bracketed (IPv6) or dotted decimal (IPv4, the only
// form the parser serialises); a domain such as cdn.img2 may still end in a digit.
bool is_ip_address(std::string_view host) {
  if (host.empty()) return false;
  if (host.front() == '[') return true;
  return host.find_first_not_of("0123456789.") == std::string_view::npos;
}

bool host_matches(std::string_view host, std::string_view entry) {
  if (entry.empty() || host.size() < entry.size()) return false;
  if (host.substr(host.size() - entry.size()) != entry) return false;
  return host.size() == entry.size() || host[host.size() - entry.size() - 1] == '.';
}

}  // namespace

std::optional<std::string> allowed_api_endpoint(std::string_view address,
                                                const std::vector<std::string>& allowed_hosts) {
  const auto parsed = url::parse(url::trim_unicode_whitespace(address));
  if (!parsed) return std::nullopt;
  if (parsed->scheme != "http" && parsed->scheme != "https") return std::nullopt;
  if (!parsed->host || parsed->host->empty()) return std::nullopt;
  const std::string host = text::ascii_lower(*parsed->host);
  if (is_ip_address(host)) return std::nullopt;
  for (const std::string& entry : allowed_hosts) {
    if (host_matches(host, entry)) return parsed->href();
  }
  return std::nullopt;
}

bool is_allowed_api_url(std::string_view address, const std::vector<std::string>& allowed_hosts) {
  return allowed_api_endpoint(address, allowed_hosts).has_value();
}

}  // namespace corvane::upload
