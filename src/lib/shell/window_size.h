// The window's size kept across restarts: what a saved size comes to at the next start. Plain C++.
#pragma once

#include <optional>

namespace corvane::shell {

struct WindowSize {
  int width = 0;
  int height = 0;
};

// Below this the page's toolbar and table no longer fit; a smaller saved size is not used.
inline constexpr WindowSize kSmallestSavedSize{480, 320};

// The saved size when it is at least the smallest and fits the largest screen (when that is known),
// else the default.
WindowSize restored_size(std::optional<WindowSize> saved, WindowSize fallback, std::optional<WindowSize> screen);

}  // namespace corvane::shell
