// The web-platform-tests URL cases that need no base URL, and the domain-to-ASCII cases,
// run against the parser. Every case must pass unless it is listed below with its reason.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>

#include "url/url.h"

namespace {

using nlohmann::json;

json load(const std::string& name) {
  const std::string path = std::string(CORVANE_TESTDATA_DIR) + "/wpt-url/" + name;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot open " << path;
    return json::array();
  }
  return json::parse(in);
}

using FailureList = std::map<std::string, std::string>;

// toascii.json inputs that are known not to pass, each with the reason. A listed case that starts passing, or
// that the data no longer holds, fails the test, so the list cannot go stale.
const FailureList& toascii_expected_failures() {
  // ICU 72 (Debian 12) carries the Unicode 15.0 IDNA mapping table; the cases below follow Unicode 16.0,
  // which changed the status of these code points.
  static const std::string kUnicode16 = "needs the Unicode 16.0 IDNA table: ";
  static const std::map<std::string, std::string> list = {
      {"look\u180Eout.net", kUnicode16 + "U+180E became ignored (was disallowed)"},
      {"look\u206Bout.net", kUnicode16 + "U+206B became ignored (was disallowed)"},
      {"\u04C0.com", kUnicode16 + "U+04C0 became mapped to U+04CF (was disallowed)"},
      {"\U0002F868.com", kUnicode16 + "U+2F868 became mapped to U+36FC (was disallowed)"},
      {"\u2183.com", kUnicode16 + "U+2183 became mapped to U+2184 (was disallowed)"},
      {"\u1E9E.com", kUnicode16 + "U+1E9E became mapped to U+00DF (was mapped to \"ss\")"},
      {"\u1E9E.foo.com", kUnicode16 + "U+1E9E became mapped to U+00DF (was mapped to \"ss\")"},
  };
  return list;
}

std::string port_text(const corvane::url::Url& u) { return u.port ? std::to_string(*u.port) : std::string(); }
std::string prefixed(const char* mark, const std::optional<std::string>& part) {
  return (part && !part->empty()) ? mark + *part : std::string();
}

// Empty when the parse matches the case; otherwise what differs.
std::string compare_url_case(const json& c) {
  const std::string input = c.at("input").get<std::string>();
  const auto parsed = corvane::url::parse(input);
  const bool want_failure = c.value("failure", false);
  if (want_failure) return parsed ? "parsed as " + parsed->href() + ", expected failure" : "";
  if (!parsed) return "failed to parse";
  const auto& u = *parsed;
  const std::string hostname = u.host.value_or("");
  const std::string port = port_text(u);
  const std::pair<const char*, std::string> fields[] = {
      {"href", u.href()},
      {"protocol", u.scheme + ":"},
      {"username", u.username},
      {"password", u.password},
      {"host", port.empty() ? hostname : hostname + ":" + port},
      {"hostname", hostname},
      {"port", port},
      {"pathname", u.pathname()},
      {"search", prefixed("?", u.query)},
      {"hash", prefixed("#", u.fragment)},
  };
  std::ostringstream diff;
  for (const auto& [name, actual] : fields) {
    if (!c.contains(name)) continue;
    const std::string expected = c.at(name).get<std::string>();
    if (actual != expected) diff << name << ": got \"" << actual << "\", want \"" << expected << "\"; ";
  }
  // A serialised URL reads back as itself.
  const auto again = corvane::url::parse(u.href());
  if (!again || again->href() != u.href()) diff << "href does not re-parse to itself; ";
  return diff.str();
}

struct Tally {
  int ran = 0, passed = 0, skipped = 0, expected_failed = 0;
};

void check_case(const std::string& input, const std::string& diff, const FailureList& known, Tally& tally,
                std::set<std::string>& seen) {
  ++tally.ran;
  const auto it = known.find(input);
  if (it != known.end()) {
    seen.insert(input);
    if (diff.empty()) {
      ADD_FAILURE() << "listed as failing (" << it->second << ") but passes: " << json(input).dump();
    } else {
      ++tally.expected_failed;
    }
    return;
  }
  if (diff.empty()) {
    ++tally.passed;
  } else {
    ADD_FAILURE() << json(input).dump() << ": " << diff;
  }
}

TEST(UrlConformance, UrlTestDataWithoutBase) {
  const json cases = load("urltestdata.json");
  Tally tally;
  std::set<std::string> seen;
  for (const auto& c : cases) {
    if (!c.is_object()) continue;
    if (!c.at("base").is_null()) {
      ++tally.skipped;  // relative resolution against a base is not part of this parser
      continue;
    }
    check_case(c.at("input").get<std::string>(), compare_url_case(c), FailureList{}, tally, seen);
  }
  std::cout << "urltestdata.json: ran " << tally.ran << ", passed " << tally.passed << ", expected failures "
            << tally.expected_failed << ", skipped (with a base) " << tally.skipped << "\n";
  EXPECT_GT(tally.ran, 500);
}

TEST(UrlConformance, ToAscii) {
  const json cases = load("toascii.json");
  Tally tally;
  std::set<std::string> seen;
  for (const auto& c : cases) {
    if (!c.is_object()) continue;
    const std::string input = c.at("input").get<std::string>();
    std::string diff;
    // The cases are hosts of a special URL, checked the way browsers run them: inside a full address.
    const auto parsed = corvane::url::parse("https://" + input + "/x");
    if (c.at("output").is_null()) {
      if (parsed) diff = "accepted as " + parsed->host.value_or("(none)") + ", expected failure";
    } else {
      const std::string want = c.at("output").get<std::string>();
      if (!parsed) {
        diff = "refused, want " + want;
      } else if (parsed->host != want || parsed->pathname() != "/x") {
        diff = "got host " + parsed->host.value_or("(none)") + " path " + parsed->pathname() + ", want " + want;
      }
      // Domain to ASCII on its own gives the same answer.
      const auto direct = corvane::url::domain_to_ascii(input);
      if (diff.empty() && direct != want) diff = "domain_to_ascii gave " + direct.value_or("(failure)");
    }
    check_case(input, diff, toascii_expected_failures(), tally, seen);
  }
  std::cout << "toascii.json: ran " << tally.ran << ", passed " << tally.passed << ", expected failures "
            << tally.expected_failed << "\n";
  EXPECT_GT(tally.ran, 50);
  for (const auto& [input, reason] : toascii_expected_failures()) {
    EXPECT_TRUE(seen.count(input)) << "listed but not in the data: " << json(input).dump();
  }
}

}  // namespace
