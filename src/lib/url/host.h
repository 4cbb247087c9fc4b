// The URL Standard's host parser: domains (percent-decoded, domain-to-ASCII),
// IPv4 in all its number forms, IPv6, opaque hosts; each returned serialised.
// Internal to corvane_url.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::url::detail {

// `opaque` is true for URLs whose scheme is not special. The result is the serialised host.
std::optional<std::string> parse_host(std::string_view input, bool opaque);

bool ends_in_a_number(std::string_view domain);
std::optional<std::uint32_t> parse_ipv4(std::string_view input);
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input);
std::string serialize_ipv4(std::uint32_t address);
std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address);

bool is_forbidden_host_code_point(unsigned char c);
bool is_forbidden_domain_code_point(unsigned char c);

}  // namespace corvane::url::detail
