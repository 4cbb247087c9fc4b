// The allowed-host rule: whether an upload (and the API key in it) may go to
// an address, judged on the host as the URL Standard parses it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::upload {

// True when the trimmed `address` is an http or https URL whose host is an entry of `allowed_hosts`
// or a sub-domain of one. Port, user information, path, query and fragment play no part; IP addresses
// never pass.
bool is_allowed_api_url(std::string_view address, const std::vector<std::string>& allowed_hosts);

// The same rule, answering with the address as the URL Standard serialises it (host normalised,
// backslashes and percent-escapes resolved) when it passes. Posting this text rather than the raw
// one means the HTTP client cannot read a different host out of it than the check did.
std::optional<std::string> allowed_api_endpoint(std::string_view address,
                                                const std::vector<std::string>& allowed_hosts);

}  // namespace corvane::upload
