/*
 * Checks that settings start from build defaults and that a JSON object can then override single
 * members. Each test takes its own Settings from from_build() and changes it in place. error_of
 * turns the outcome into an optional text, empty on success.
 */
#include "settings/settings.h"

#include <gtest/gtest.h>

using corvane::apply_settings_json;
using corvane::error_of;
using corvane::Settings;

TEST(Settings, BuildDefaultsAreFilled) {
  Settings s = Settings::from_build();
  // Host and URL need only be non-empty, while the timeouts are compared exactly: 300'000 ms is
  // five minutes.
  EXPECT_FALSE(s.guest_api_url.empty());
  EXPECT_FALSE(s.allowed_hosts.empty());
  EXPECT_EQ(s.total_timeout_ms, 300'000);
  EXPECT_EQ(s.connect_timeout_ms, 30'000);
  EXPECT_EQ(s.idle_lifetime_ms, 60'000);
}

TEST(Settings, OverridesOnlyTheGivenMembers) {
  Settings s = Settings::from_build();
  const std::string key = s.guest_api_key;
  auto err = error_of(apply_settings_json(
      s, R"({"guestApiUrl":"http://localhost:1/api/1/upload","allowedHosts":["localhost"],"totalTimeoutMs":500})"));
  ASSERT_FALSE(err) << *err;
  EXPECT_EQ(s.guest_api_url, "http://localhost:1/api/1/upload");
  EXPECT_EQ(s.allowed_hosts, std::vector<std::string>{"localhost"});
  EXPECT_EQ(s.total_timeout_ms, 500);
  EXPECT_EQ(s.guest_api_key, key);
  EXPECT_TRUE(s.prepare_enabled);
  // Applied on top of the first call, to the same object.
  ASSERT_FALSE(error_of(apply_settings_json(s, R"({"prepareEnabled":false})")));
  EXPECT_FALSE(s.prepare_enabled);
}

TEST(Settings, RejectsBadInputAndKeepsTheValue) {
  const struct {
    const char* json;
    const char* fragment;
  } cases[] = {
      {R"({"guestApiURL":"x"})", "unknown member guestApiURL"},
      {R"({"allowedHosts":"localhost"})", "allowedHosts"},
      {R"({"allowedHosts":["a",1]})", "allowedHosts"},
      {R"({"totalTimeoutMs":"5"})", "totalTimeoutMs"},
      {R"({"idleLifetimeMs":-1})", "idleLifetimeMs"},
      {R"({"prepareEnabled":0})", "prepareEnabled"},
      {R"([1])", "object"},
      {R"({"homeUrl":)", "JSON"},
  };
  for (const auto& c : cases) {
    Settings s = Settings::from_build();
    // Taken before the call, so a rejected input can be shown to leave the lists and URLs alone.
    // In ["a",1] the first entry is valid, yet it must not be kept.
    const Settings before = s;
    auto err = error_of(apply_settings_json(s, c.json));
    ASSERT_TRUE(err) << c.json;
    EXPECT_NE(err->find(c.fragment), std::string::npos) << *err;
    EXPECT_EQ(s.allowed_hosts, before.allowed_hosts);
    EXPECT_EQ(s.home_url, before.home_url);
  }
}
