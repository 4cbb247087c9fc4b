// Who the history says made an upload: the account ("guest", or the name the page shows) and the
// host of the API address, worked out the same way when an upload is recorded and when one is looked up.
#pragma once

#include <optional>
#include <string>

#include "settings/settings.h"
#include "url/trim.h"
#include "url/url.h"

namespace corvane::calls {

inline std::string history_account(bool guest, const std::optional<std::string>& account_name) {
  return guest ? "guest" : account_name.value_or("");
}

inline std::string history_api_host(bool guest, const std::string& api_url, const Settings& settings) {
  const auto parsed =
      url::parse(guest ? std::string_view(settings.guest_api_url) : url::trim_unicode_whitespace(api_url));
  return parsed && parsed->host ? *parsed->host : std::string();
}

}  // namespace corvane::calls
