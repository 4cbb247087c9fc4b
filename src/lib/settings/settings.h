// The build settings as one value passed into the core, plus the client's
// time-outs; tests replace any of them through a JSON settings file.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result/result.h"

namespace corvane {

struct Settings {
  std::string guest_api_url;
  std::string guest_api_key;
  std::vector<std::string> allowed_hosts;
  std::string home_url;
  long connect_timeout_ms = 30'000;
  long total_timeout_ms = 300'000;
  long idle_lifetime_ms = 60'000;
  // Off only for measurements that need a baseline without it.
  bool history_enabled = true;
  // Off only in test settings whose fixtures are no real images: each upload's `prepare` is then ignored.
  bool prepare_enabled = true;

  // The values this build was configured with.
  static Settings from_build();
};

// Applies the members of a JSON object (guestApiUrl, guestApiKey, allowedHosts,
// homeUrl, connectTimeoutMs, totalTimeoutMs, idleLifetimeMs, historyEnabled,
// prepareEnabled) over `settings`.
// Fails with the reason for unreadable JSON, an unknown member or a wrong type;
// `settings` is left unchanged then.
Status apply_settings_json(Settings& settings, std::string_view json_text);

// Reads the JSON settings file at `path` and applies it as apply_settings_json does. Fails with
// kind local_file (and no text) when the file cannot be read at all, else with why its content was refused.
Status apply_settings_file(Settings& settings, const std::string& path);

}  // namespace corvane
