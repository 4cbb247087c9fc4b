// The window icon. GTK 4 sets icons by name, looked up in the display's icon
// theme: an installed copy finds its icons there (PREFIX/share/icons), a build
// folder or an unpacked package beside its bin/ (../share/icons). Only when
// neither has it are the description's pixels written as a PNG into a private
// icon folder that the theme is told to search.
#include <glib/gstdio.h>
#include <unistd.h>

#include <cstring>

#include "shell/shell_state.h"

namespace corvane::shell {

namespace {

// PREFIX/share/icons for the running executable's PREFIX/bin, or "" if there is none.
std::string icons_beside_executable() {
  GCharPtr exe(g_file_read_link("/proc/self/exe", nullptr));
  if (!exe) return {};
  GCharPtr bin(g_path_get_dirname(exe.get()));
  GCharPtr prefix(g_path_get_dirname(bin.get()));
  GCharPtr icons(g_build_filename(prefix.get(), "share", "icons", nullptr));
  if (!g_file_test(icons.get(), G_FILE_TEST_IS_DIR)) return {};
  return icons.get();
}

void add_search_path_once(GtkIconTheme* theme, const std::string& folder) {
  char** paths = gtk_icon_theme_get_search_path(theme);
  bool present = false;
  for (char** p = paths; p && *p; ++p) present = present || folder == *p;
  g_strfreev(paths);
  if (!present) gtk_icon_theme_add_search_path(theme, folder.c_str());
}

std::string write_private_icon(GtkIconTheme* theme, const Icon& icon, const std::string& id) {
  if (icon.width <= 0 || icon.height <= 0 || icon.rgba.size() != std::size_t(icon.width) * icon.height * 4) return {};
  // Inside hicolor's 32x32/apps: GTK sizes window icons by theme folder and skips unthemed files.
  GCharPtr root(g_build_filename(g_get_user_cache_dir(), id.c_str(), "icons", nullptr));
  GCharPtr folder(g_build_filename(root.get(), "hicolor", "32x32", "apps", nullptr));
  if (g_mkdir_with_parents(folder.get(), 0700) != 0) return {};
  const std::string file_name = id + ".png";
  GCharPtr file(g_build_filename(folder.get(), file_name.c_str(), nullptr));

  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  auto texture = adopt(
      gdk_memory_texture_new(icon.width, icon.height, GDK_MEMORY_R8G8B8A8, bytes, static_cast<gsize>(icon.width) * 4));
  g_bytes_unref(bytes);
  // Written to a side file and renamed, so a second instance never reads half a PNG.
  const std::string partial = std::string(file.get()) + "." + std::to_string(getpid()) + ".part";
  if (!gdk_texture_save_to_png(texture.get(), partial.c_str())) return {};
  if (g_rename(partial.c_str(), file.get()) != 0) return {};

  add_search_path_once(theme, root.get());
  return id;
}

}  // namespace

std::string install_window_icon(const Description& description) {
  const std::string& id = description.identity.identifier;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return {};
  GtkIconTheme* theme = gtk_icon_theme_get_for_display(display);

  const std::string beside = icons_beside_executable();
  if (!beside.empty()) add_search_path_once(theme, beside);
  if (gtk_icon_theme_has_icon(theme, id.c_str())) return id;
  return write_private_icon(theme, description.icon, id);
}

}  // namespace corvane::shell
