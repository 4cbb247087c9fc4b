// What the page may load and where it may go: the Content-Security-Policy
// sent with every asset, the app's own origin, and the address schemes that
// are handed to the default browser.
#pragma once

#include <string>
#include <string_view>

namespace corvane::shell {

// The scheme and host under which the embedded assets are served.
inline constexpr std::string_view kAssetScheme = "corvane";
inline constexpr std::string_view kAssetHost = "app";

// Scripts and styles from our origin only; images may also come from the web
// (upload thumbnails); nothing framed, embedded or contacted elsewhere.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data: http: https:; "
    "font-src 'self' data:; connect-src 'self'; media-src 'self'; frame-src 'none'; object-src 'none'; "
    "worker-src 'none'; base-uri 'self'; form-action 'none'; frame-ancestors 'none'";

// "corvane://app/" + page.
std::string asset_uri(std::string_view page);

// True when `uri` is on our origin (scheme and host compared case-insensitively).
bool is_own_origin(std::string_view uri);

// True for http, https, mailto and tel addresses: the ones given to the browser.
bool is_browser_scheme(std::string_view uri);

}  // namespace corvane::shell
