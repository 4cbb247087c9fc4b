// The key store: one secret per entry name in the system's Secret Service
// (libsecret), asynchronous. Secrets are handed back to the caller only:
// never logged, never part of an error text.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <optional>
#include <string>

#include "result/result.h"

namespace corvane::shell {

// The secret, or nothing when there is no entry of that name.
using KeystoreLookup = Result<std::optional<std::string>>;

// Failures are of kind ErrorKind::unavailable: the Secret Service did not answer as asked.
// `label` names the entry in keyring managers ("{label}: {name}").
void keystore_set(const std::string& label, const std::string& name, const std::string& secret,
                  GCancellable* cancellable, std::function<void(Status)> done);
void keystore_get(const std::string& name, GCancellable* cancellable, std::function<void(KeystoreLookup)> done);
// Removing a name that has no entry is not an error.
void keystore_remove(const std::string& name, GCancellable* cancellable, std::function<void(Status)> done);

}  // namespace corvane::shell
