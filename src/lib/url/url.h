// The WHATWG URL layer: absolute URLs parsed and serialised as the URL Standard
// prescribes (no relative resolution), and its domain-to-ASCII through ICU's UTS #46.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::url {

struct Url {
  std::string scheme;              // lower case, without ':'
  std::string username, password;  // as serialised (percent-encoded)
  std::optional<std::string>
      host;  // serialised host: ASCII domain, dotted IPv4, "[v6]"; "" allowed (file:); nullopt = no host
  std::optional<std::uint16_t> port;  // nullopt when absent or the scheme's default
  bool has_opaque_path = false;
  std::vector<std::string> path;               // segments, when !has_opaque_path
  std::string opaque_path;                     // when has_opaque_path
  std::optional<std::string> query, fragment;  // without '?' / '#'

  std::string pathname() const;  // as the URL Standard serialises it
  std::string href() const;
};

// Parses an absolute URL (there is no base). Nothing on failure. Input is UTF-8; ill-formed
// sequences are read as U+FFFD.
std::optional<Url> parse(std::string_view input);

// The URL Standard's domain to ASCII: UTS #46 ToASCII with the Standard's flags, then its checks
// (not empty, no forbidden domain code point). Nothing when the domain is refused.
std::optional<std::string> domain_to_ascii(std::string_view domain);

// The port a special scheme implies ("http" 80, "https" 443, ...), if it has one.
std::optional<std::uint16_t> default_port(std::string_view scheme);

}  // namespace corvane::url
