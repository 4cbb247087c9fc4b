// Images pasted from the clipboard, kept as PNG files in a private folder of
// the user's cache until their task is cleared (or for a day at most): the
// folder's rules, the files' names and modes, and what may be removed.
#pragma once

#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "result/result.h"

namespace corvane::shell {

// `cache_dir`/corvane-uploader/pasted
std::string pasted_folder(std::string_view cache_dir);

// Makes the folder (mode 0700) and its parents; refuses one that is a link,
// not a folder, or not the user's own. The error text says why.
Status ensure_private_folder(const std::string& folder);

// "Pasted image YYYY-MM-DD HH-MM-SS.png" (or `prefix` in place of "Pasted image") in local time;
// " (2)", " (3)"... before the extension when the name is taken. The file is created new, mode 0600.
// Answers the path written.
Result<std::string> write_pasted_image(const std::string& folder, std::string_view png, std::time_t now,
                                       std::string_view prefix = "Pasted image");

// Removes `path` when it names a file directly inside `folder`: true when it
// was removed, false when it was not there; an error text for any other path.
Result<bool> remove_pasted(const std::string& folder, const std::string& path);

// Removes the files in `folder` last changed more than `max_age` before `now`; returns how many.
int remove_stale_pasted(const std::string& folder, std::chrono::seconds max_age, std::time_t now);

}  // namespace corvane::shell
