/*
 * Takes a saved size whole or not at all: 1920x300 gives the fallback because 300 is under 320,
 * with neither side clamped.
 */
#include "shell/window_size.h"

namespace corvane::shell {

WindowSize restored_size(std::optional<WindowSize> saved, WindowSize fallback, std::optional<WindowSize> screen) {
  if (!saved) return fallback;
  if (saved->width < kSmallestSavedSize.width || saved->height < kSmallestSavedSize.height) return fallback;
  if (screen && (saved->width > screen->width || saved->height > screen->height)) return fallback;
  return *saved;
}

}  // namespace corvane::shell
