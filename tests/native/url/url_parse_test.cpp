// The parsed record itself (segments, ports, hosts), the strict domain-to-ASCII, and input
// the web-platform cases do not carry: broken UTF-8 and serialisation that must re-parse.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "url/url.h"

namespace {

using corvane::url::domain_to_ascii;
using corvane::url::parse;

TEST(UrlParse, RecordOfASpecialUrl) {
  const auto u = parse("  HTTPS://us%65r:p@ss@Corvane.Example:8443/api/./x/../1/upload?q=a b#f`g\n");
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->username, "us%65r");
  EXPECT_EQ(u->password, "p%40ss");
  EXPECT_EQ(u->host, "corvane.example");
  EXPECT_EQ(u->port, 8443);
  EXPECT_FALSE(u->has_opaque_path);
  EXPECT_EQ(u->path, (std::vector<std::string>{"api", "1", "upload"}));
  EXPECT_EQ(u->query, "q=a%20b");
  EXPECT_EQ(u->fragment, "f%60g");
  EXPECT_EQ(u->href(), "https://us%65r:p%40ss@corvane.example:8443/api/1/upload?q=a%20b#f%60g");
}

TEST(UrlParse, PortsHostsAndPaths) {
  struct {
    const char* input;
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
    std::vector<std::string> path;
    bool opaque;
  } const cases[] = {
      {"http://h:80/", "h", std::nullopt, {""}, false},  // default port drops out
      {"http://h:0443/", "h", 443, {""}, false},         // 443 is not http's
      {"wss://h:443", "h", std::nullopt, {""}, false},
      {"http://h:", "h", std::nullopt, {""}, false},  // empty port
      {"foo://h:80/a", "h", 80, {"a"}, false},        // no default for unknown schemes
      {"foo://", "", std::nullopt, {}, false},        // empty opaque host
      {"foo:/a/b/", std::nullopt, std::nullopt, {"a", "b", ""}, false},
      {"foo:a/b", std::nullopt, std::nullopt, {}, true},
      {"file:///C|/x/../..", "", std::nullopt, {"C:", ""}, false},  // the drive letter is never popped
      {"file://localhost/p", "", std::nullopt, {"p"}, false},
      {"http://[0:0:0:0:0:ffff:192.168.0.1]/", "[::ffff:c0a8:1]", std::nullopt, {""}, false},
      {"http://0300.0xa8.1/", "192.168.0.1", std::nullopt, {""}, false},
      {"http://%E2%98%83.example/", "xn--n3h.example", std::nullopt, {""}, false},
  };
  for (const auto& c : cases) {
    const auto u = parse(c.input);
    ASSERT_TRUE(u.has_value()) << c.input;
    EXPECT_EQ(u->host, c.host) << c.input;
    EXPECT_EQ(u->port, c.port) << c.input;
    EXPECT_EQ(u->path, c.path) << c.input;
    EXPECT_EQ(u->has_opaque_path, c.opaque) << c.input;
  }
  EXPECT_EQ(parse("foo:a/b")->opaque_path, "a/b");
}

TEST(UrlParse, Failures) {
  const char* const inputs[] = {
      "",
      "   ",
      "/relative",
      "1http://h/",
      "http://",
      "http://h:65536/",
      "http://h:1x/",
      "http://[::1/",
      "http://1.2.3.4.5/",
      "http://256.0.0.1/",
      "http://a b/",
      "http://%25/",
      "http://xn--a.\xC3\x9F/",
      "http://user@/",
      "foo://[",
      "foo://a b/",
  };
  for (const char* input : inputs) EXPECT_FALSE(parse(input).has_value()) << input;
}

TEST(UrlParse, IllFormedUtf8IsReadAsReplacementCharacter) {
  const auto path = parse(
      "https://h/a\xFF"
      "b\xC3");
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(path->pathname(), "/a%EF%BF%BDb%EF%BF%BD");
  const auto query = parse("foo:x?\xED\xA0\x80");  // an encoded surrogate: three bad bytes
  ASSERT_TRUE(query.has_value());
  EXPECT_EQ(query->query, "%EF%BF%BD%EF%BF%BD%EF%BF%BD");
  // In a host the replacement character is refused, raw or percent-encoded.
  EXPECT_FALSE(parse("https://a\xFF.com/").has_value());
  EXPECT_FALSE(parse("https://a%FF.com/").has_value());
}

TEST(UrlParse, HrefParsesBackToItself) {
  const char* const inputs[] = {
      "web+demo:/.//not-a-host/", "foo:/..//p",       "sc:x ?q",      "sc:x #f",         "http://h/%2e%2E/a",
      "file:///C:/../..",         "https://a@b:c@h/", "http://[::]/", "http://h/?'\"#`",
  };
  for (const char* input : inputs) {
    const auto u = parse(input);
    ASSERT_TRUE(u.has_value()) << input;
    const auto again = parse(u->href());
    ASSERT_TRUE(again.has_value()) << u->href();
    EXPECT_EQ(again->href(), u->href());
    EXPECT_EQ(again->path, u->path) << input;
    EXPECT_EQ(again->opaque_path, u->opaque_path) << input;
  }
}

TEST(DomainToAscii, LowerCasesMapsAndRefuses) {
  const struct {
    std::string input;
    std::optional<std::string> want;
  } cases[] = {
      {"Example.COM", "example.com"},
      {"b\xC3\xBC"
       "cher.de",
       "xn--bcher-kva.de"},
      {"a_b.example", "a_b.example"},
      {"a..b", "a..b"},
      {"-a.example", "-a.example"},                                            // hyphens are never checked
      {std::string(64, 'a') + ".example", std::string(64, 'a') + ".example"},  // nor DNS lengths
      {"", std::nullopt},
      {"a%b", std::nullopt},  // forbidden domain code point
      {"a\x7F"
       "b",
       std::nullopt},
      {"\xEF\xBF\xBD", std::nullopt},  // U+FFFD
  };
  for (const auto& c : cases) EXPECT_EQ(domain_to_ascii(c.input), c.want) << c.input;
}

}  // namespace
