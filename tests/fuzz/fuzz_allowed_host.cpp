// The allowed-host check against curl's own URL parser: for every address the
// check lets through, the host curl would connect to for the posted endpoint
// is the host that was checked, and that host is on the list.
#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "property.h"
#include "upload/allowed_host.h"
#include "url/url.h"

namespace {

const std::vector<std::string> kAllowed = {"localhost", "corvane.example", "api.corvane.example",
                                           "xn--bcher-kva.example"};

std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

bool on_list(const std::string& host) {
  for (const std::string& entry : kAllowed) {
    if (host == entry) return true;
    if (host.size() > entry.size() && host.ends_with(entry) && host[host.size() - entry.size() - 1] == '.') return true;
  }
  return false;
}

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct TextDeleter {
  void operator()(char* p) const { curl_free(p); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view address(reinterpret_cast<const char*>(data), size);
  const auto endpoint = corvane::upload::allowed_api_endpoint(address, kAllowed);
  if (!endpoint) return 0;

  CORVANE_REQUIRE(corvane::upload::is_allowed_api_url(address, kAllowed), "both forms of the check agree");
  CORVANE_REQUIRE(endpoint->find('\0') == std::string::npos, "the endpoint has no NUL byte");

  // Our reading of the endpoint that is posted.
  const auto ours = corvane::url::parse(*endpoint);
  CORVANE_REQUIRE(ours && ours->host, "the endpoint parses again with a host");
  CORVANE_REQUIRE(ours->href() == *endpoint, "the endpoint is already in its serialised form");
  const std::string checked = lower(*ours->host);
  CORVANE_REQUIRE(on_list(checked), "the checked host is on the list");

  // curl's reading of it, with the flags curl applies to CURLOPT_URL.
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  CORVANE_REQUIRE(u != nullptr, "curl_url");
  const CURLUcode set =
      curl_url_set(u.get(), CURLUPART_URL, endpoint->c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME);
  if (set != CURLUE_OK) return 0;  // curl refuses the address, so it contacts nobody

  char* raw_host = nullptr;
  CORVANE_REQUIRE(curl_url_get(u.get(), CURLUPART_HOST, &raw_host, 0) == CURLUE_OK && raw_host,
                  "curl reads a host from the endpoint");
  std::unique_ptr<char, TextDeleter> host(raw_host);
  if (lower(host.get()) != checked) {
    std::fprintf(stderr, "endpoint %s: checked host %s, curl host %s\n", endpoint->c_str(), checked.c_str(),
                 host.get());
  }
  CORVANE_REQUIRE(lower(host.get()) == checked, "curl contacts the host that was checked");

  char* raw_scheme = nullptr;
  CORVANE_REQUIRE(curl_url_get(u.get(), CURLUPART_SCHEME, &raw_scheme, 0) == CURLUE_OK && raw_scheme,
                  "curl reads a scheme");
  std::unique_ptr<char, TextDeleter> scheme(raw_scheme);
  CORVANE_REQUIRE(ours->scheme == lower(scheme.get()), "curl speaks the scheme that was checked");
  return 0;
}
