/*
 * Fills Settings from the build's constants and lays a JSON object over them. The file variant
 * only reads the text and hands it to the JSON variant, which checks each member and works on a
 * copy. The caller's settings are replaced in one step after the last member has passed, so a
 * refusal halfway changes nothing.
 */
#include "settings/settings.h"

#include <corvane/build_settings.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace corvane {

// The time-outs and the two switches are not set here and keep the defaults of the struct.
Settings Settings::from_build() {
  Settings s;
  s.guest_api_url = build::kGuestApiUrl;
  s.guest_api_key = build::kGuestApiKey;
  for (const char* h : build::kAllowedHosts) s.allowed_hosts.emplace_back(h);
  s.home_url = build::kHomeUrl;
  return s;
}

Status apply_settings_json(Settings& settings, std::string_view json_text) {
  // A settings text is read as a call's arguments are: what does not decode is refused.
  const auto refuse = [](std::string why) { return fail(ErrorKind::bad_arguments, "settings: " + std::move(why)); };
  // With exceptions off, a syntax error comes back as a discarded value, which the next line
  // tests.
  nlohmann::json j = nlohmann::json::parse(json_text, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return refuse("not valid JSON");
  if (!j.is_object()) return refuse("expected a JSON object");
  Settings next = settings;
  // The library keeps an object's members sorted by key, so with several bad members the one
  // reported is the first by name, not by place in the text.
  for (auto it = j.begin(); it != j.end(); ++it) {
    const std::string& key = it.key();
    const nlohmann::json& v = it.value();
    auto want_string = [&](std::string& out) -> Status {
      if (!v.is_string()) return refuse(key + " must be a string");
      out = v.get<std::string>();
      return done();
    };
    // Zero, negatives, fractions such as 1.5 and quoted numbers are refused; only a JSON integer
    // above zero passes.
    auto want_ms = [&](long& out) -> Status {
      if (!v.is_number_integer() || v.get<long long>() <= 0) return refuse(key + " must be a positive integer");
      out = static_cast<long>(v.get<long long>());
      return done();
    };
    Status err = done();
    if (key == "guestApiUrl")
      err = want_string(next.guest_api_url);
    else if (key == "guestApiKey")
      err = want_string(next.guest_api_key);
    else if (key == "homeUrl")
      err = want_string(next.home_url);
    else if (key == "connectTimeoutMs")
      err = want_ms(next.connect_timeout_ms);
    else if (key == "totalTimeoutMs")
      err = want_ms(next.total_timeout_ms);
    else if (key == "idleLifetimeMs")
      err = want_ms(next.idle_lifetime_ms);
    else if (key == "historyEnabled") {
      if (!v.is_boolean()) return refuse("historyEnabled must be a boolean");
      next.history_enabled = v.get<bool>();
    } else if (key == "prepareEnabled") {
      if (!v.is_boolean()) return refuse("prepareEnabled must be a boolean");
      next.prepare_enabled = v.get<bool>();
    } else if (key == "allowedHosts") {
      if (!v.is_array()) return refuse("allowedHosts must be an array of strings");
      // The given array replaces the whole list instead of adding to it, so an empty array leaves
      // no allowed hosts.
      std::vector<std::string> hosts;
      for (const auto& h : v) {
        if (!h.is_string()) return refuse("allowedHosts must be an array of strings");
        hosts.push_back(h.get<std::string>());
      }
      next.allowed_hosts = std::move(hosts);
    } else {
      // Refusing unknown names makes a misspelt member show up instead of leaving a default
      // silently in force.
      return refuse("unknown member " + key);
    }
    if (!err) return err;
  }
  settings = std::move(next);
  return done();
}

Status apply_settings_file(Settings& settings, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  if (in) text << in.rdbuf();
  // An empty file does open, so it passes here and is refused by the parser as invalid JSON, with
  // a text.
  if (!in || in.bad()) return fail(ErrorKind::local_file, "");
  return apply_settings_json(settings, text.str());
}

}  // namespace corvane
