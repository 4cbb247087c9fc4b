// The window's size and maximised state in a small key file,
// $XDG_CONFIG_HOME/<application id>/window.ini: read before the window is shown, written when it goes.
#include <string>

#include "shell/shell_state.h"
#include "shell/window_size.h"

namespace corvane::shell {

namespace {

constexpr const char* kGroup = "window";

std::string state_file(const std::string& id) {
  GCharPtr path(g_build_filename(g_get_user_config_dir(), id.c_str(), "window.ini", nullptr));
  return path.get();
}

// The largest monitor: a saved size larger than that is from another screen.
std::optional<WindowSize> largest_screen() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  GListModel* monitors = gdk_display_get_monitors(display);
  std::optional<WindowSize> largest;
  for (guint i = 0; i < g_list_model_get_n_items(monitors); ++i) {
    auto monitor = adopt(GDK_MONITOR(g_list_model_get_item(monitors, i)));
    GdkRectangle r{};
    gdk_monitor_get_geometry(monitor.get(), &r);
    if (!largest || r.width * r.height > largest->width * largest->height) largest = WindowSize{r.width, r.height};
  }
  return largest;
}

}  // namespace

void restore_window_state(ShellState& state, int default_width, int default_height) {
  const std::string path = state_file(state.description->identity.identifier);
  auto* file = g_key_file_new();
  std::optional<WindowSize> saved;
  bool maximized = false;
  if (g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_NONE, nullptr)) {
    GError* e1 = nullptr;
    GError* e2 = nullptr;
    const int width = g_key_file_get_integer(file, kGroup, "width", &e1);
    const int height = g_key_file_get_integer(file, kGroup, "height", &e2);
    if (!e1 && !e2) saved = WindowSize{width, height};
    if (e1) g_error_free(e1);
    if (e2) g_error_free(e2);
    maximized = g_key_file_get_boolean(file, kGroup, "maximized", nullptr);
  }
  g_key_file_free(file);
  const WindowSize size = restored_size(saved, {default_width, default_height}, largest_screen());
  gtk_window_set_default_size(state.window, size.width, size.height);
  if (maximized) gtk_window_maximize(state.window);
}

void save_window_state(ShellState& state) {
  if (!state.window) return;
  int width = 0;
  int height = 0;
  // The size the window has when not maximised; GTK keeps it as the user resizes.
  gtk_window_get_default_size(state.window, &width, &height);
  const std::string path = state_file(state.description->identity.identifier);
  GCharPtr folder(g_path_get_dirname(path.c_str()));
  if (g_mkdir_with_parents(folder.get(), 0700) != 0) return;
  auto* file = g_key_file_new();
  g_key_file_set_integer(file, kGroup, "width", width);
  g_key_file_set_integer(file, kGroup, "height", height);
  g_key_file_set_boolean(file, kGroup, "maximized", gtk_window_is_maximized(state.window));
  // Losing the size is not worth a message: the next start uses the default.
  g_key_file_save_to_file(file, path.c_str(), nullptr);
  g_key_file_free(file);
}

}  // namespace corvane::shell
