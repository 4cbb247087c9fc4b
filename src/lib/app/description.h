// The application description handed to the shell: identity, window `main`,
// the embedded page, the window icon, the permission list and the bridge
// script. Built once at start-up, on a thread of its own.
#pragma once

#include <span>

#include "shell/description.h"

namespace corvane::app {

shell::Description build_description(std::span<const shell::AssetEntry> assets);

// Why a description cannot be used, or empty: the window's page must be in the
// asset table and the icon must be a whole 32 x 32 RGBA image.
std::string check_description(const shell::Description& description);

}  // namespace corvane::app
