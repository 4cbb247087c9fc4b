// The allowed-host rule on a fixed list of test hosts: what passes, what is refused, and the
// tricks that make an address look as if it were on an allowed host.
#include "upload/allowed_host.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using corvane::upload::allowed_api_endpoint;
using corvane::upload::is_allowed_api_url;

const std::vector<std::string> kHosts = {"corvane.example",   "www.corvane.example", "img.corvane.example",
                                         "i.corvane.example", "cdn.corvane.example", "api.corvane.example"};

struct Case {
  const char* address;
  bool allowed;
  const char* why;
};

const Case kCases[] = {
    {"https://corvane.example/api/1/upload", true, "on the list"},
    {"http://corvane.example/api/1/upload", true, "plain http"},
    {"https://api.corvane.example/api/1/upload", true, "another entry"},
    {"HTTPS://CORVANE.EXAMPLE/api/1/upload", true, "scheme and host in capitals"},
    {"https://Img.Corvane.Example/api/1/upload", true, "mixed case"},
    {"https://eu.corvane.example/api/1/upload", true, "sub-domain"},
    {"https://a.b.c.corvane.example/api/1/upload", true, "several labels of sub-domain"},
    {"https://corvane.example:8443/api/1/upload", true, "explicit port"},
    {"https://corvane.example:443/api/1/upload", true, "default port"},
    {"https://user:secret@corvane.example/api/1/upload", true, "user information"},
    {"https://corvane.example/other/path?x=1#top", true, "other path, query and fragment"},
    {"https://corvane.example", true, "no path at all"},
    {"https:corvane.example/api/1/upload", true, "special scheme without slashes still has the host"},
    {"  https://corvane.example/api/1/upload  ", true, "surrounding spaces"},
    {"\t\r\nhttps://corvane.example/api/1/upload\n\t", true, "surrounding tabs and line breaks"},
    {"\xC2\xA0https://corvane.example/api/1/upload\xC2\xA0", true, "surrounding no-break spaces"},
    {"\xE3\x80\x80https://corvane.example/api/1/upload\xE2\x80\xA8", true, "ideographic space, line separator"},
    {"https://corvane%2Eexample/api/1/upload", true, "percent-encoded dot decodes to the same host"},
    {"https://%63orvane.example/api/1/upload", true, "percent-encoded letter decodes to the same host"},
    {"https://\xEF\xBD\x83\xEF\xBD\x8F\xEF\xBD\x92\xEF\xBD\x96\xEF\xBD\x81\xEF\xBD\x8E\xEF\xBD\x85.example/", true,
     "full-width letters map to the same host"},
    {"https://corvane\xE3\x80\x82"
     "example/api/1/upload",
     true, "ideographic full stop maps to a dot"},
    {"https://corvane.example\\@evil.test/", true, "a backslash ends the host: the host is corvane.example"},

    {"", false, "empty"},
    {"   ", false, "white space only"},
    {"corvane.example/api/1/upload", false, "no scheme"},
    {"//corvane.example/api/1/upload", false, "scheme-relative"},
    {"ftp://corvane.example/api/1/upload", false, "ftp"},
    {"wss://corvane.example/api/1/upload", false, "wss"},
    {"file://corvane.example/api/1/upload", false, "file"},
    {"corvane://corvane.example/api/1/upload", false, "unknown scheme"},
    {"javascript:alert(1)//corvane.example", false, "javascript"},
    {"https://evilcorvane.example/api/1/upload", false, "merely ends in the entry's letters"},
    {"https://xcorvane.example/", false, "one letter in front"},
    {"https://corvane.example./api/1/upload", false, "final dot"},
    {"https://corvane.example.evil.test/api/1/upload", false, "entry as a sub-domain of another host"},
    {"https://corvane.example@evil.test/", false, "entry as user name"},
    {"https://corvane.example:443@evil.test/", false, "entry and port as user information"},
    {"https://evil.test\\@corvane.example/", false, "backslash ends the host before the at sign"},
    {"https://evil.test\\.corvane.example/", false, "backslash is a path separator"},
    {"https://evil.test#@corvane.example/", false, "entry inside the fragment"},
    {"https://evil.test?.corvane.example/", false, "entry inside the query"},
    {"https://evil.test/corvane.example/", false, "entry inside the path"},
    {"https://corvane%2Eexample%2Eevil.test/", false, "percent-encoded dots reveal another host"},
    {"https://evil.test%2F.corvane.example/", false, "percent-encoded slash is forbidden in a host"},
    {"https://corvane.example%40evil.test/", false, "percent-encoded at sign is forbidden in a host"},
    {"https://corvane.example\xEF\xBC\xA0"
     "evil.test/",
     false, "full-width at sign maps to a forbidden '@'"},
    {"https://\xEF\xBD\x85vil.test/", false, "full-width letter of another host"},
    {"https://corvane .example/", false, "space inside the host"},
    {"\xE2\x80\x8Bhttps://corvane.example/", false, "zero-width space is not white space"},
    {"https://corvane.example:99999/api/1/upload", false, "port out of range"},
    {"https://corvane.example:port/", false, "port not a number"},
    {"https://", false, "no host"},
    {"https://@corvane.example@/", false, "empty host after the last at sign"},
    {"https://127.0.0.1/api/1/upload", false, "IPv4 address"},
    {"https://0x7f000001/api/1/upload", false, "IPv4 address in hexadecimal"},
    {"http://2130706433/", false, "IPv4 address as one number"},
    {"https://[::1]/api/1/upload", false, "IPv6 address"},
    {"https://localhost/api/1/upload", false, "host not on the list"},
    {"https://example/api/1/upload", false, "parent of the entries"},
};

TEST(AllowedHost, Table) {
  for (const Case& c : kCases) {
    EXPECT_EQ(is_allowed_api_url(c.address, kHosts), c.allowed) << c.why << ": \"" << c.address << "\"";
  }
}

TEST(AllowedHost, ListOrderDoesNotMatter) {
  std::vector<std::string> reversed(kHosts.rbegin(), kHosts.rend());
  for (const Case& c : kCases) {
    EXPECT_EQ(is_allowed_api_url(c.address, reversed), c.allowed) << c.why;
  }
}

TEST(AllowedHost, ListEdges) {
  EXPECT_FALSE(is_allowed_api_url("https://corvane.example/", {}));
  // An empty entry must not turn the suffix rule into "every host".
  EXPECT_FALSE(is_allowed_api_url("https://evil.test/", {""}));
  EXPECT_FALSE(is_allowed_api_url("https://.evil.test/", {""}));
  // Test settings name the loopback host by name, with a port.
  EXPECT_TRUE(is_allowed_api_url("http://localhost:40123/api/1/upload", {"localhost"}));
  EXPECT_TRUE(is_allowed_api_url("http://LOCALHOST:40123/", {"localhost"}));
  // IP addresses never pass, even when listed.
  EXPECT_FALSE(is_allowed_api_url("http://127.0.0.1:40123/api/1/upload", {"127.0.0.1"}));
  EXPECT_FALSE(is_allowed_api_url("http://[::1]:40123/", {"[::1]"}));
  // A domain whose last label ends in a digit is a name, not an address.
  EXPECT_TRUE(is_allowed_api_url("https://up.img2/api/1/upload", {"img2"}));
  EXPECT_TRUE(is_allowed_api_url("https://img2/api/1/upload", {"img2"}));
  EXPECT_FALSE(is_allowed_api_url("https://0x7f.0.0.1/", {"0.0.1", "127.0.0.1"}));
}

TEST(AllowedHost, EndpointIsTheNormalisedAddress) {
  struct {
    const char* address;
    const char* endpoint;
  } const cases[] = {
      {"  HTTPS://Corvane.Example:443/api/1/upload\t", "https://corvane.example/api/1/upload"},
      {"https://corvane.example:8443/api/1/upload", "https://corvane.example:8443/api/1/upload"},
      {"https://corvane.example\\@evil.test/", "https://corvane.example/@evil.test/"},
      {"https://%63orvane%2Eexample/api/1/upload", "https://corvane.example/api/1/upload"},
      {"\xC2\xA0https://\xEF\xBD\x83orvane.example/api/../api/1/upload?a=b c",
       "https://corvane.example/api/1/upload?a=b%20c"},
  };
  for (const auto& c : cases) {
    const auto endpoint = allowed_api_endpoint(c.address, kHosts);
    ASSERT_TRUE(endpoint.has_value()) << c.address;
    EXPECT_EQ(*endpoint, c.endpoint);
  }
  EXPECT_FALSE(allowed_api_endpoint("https://corvane.example@evil.test/", kHosts).has_value());
}

}  // namespace
