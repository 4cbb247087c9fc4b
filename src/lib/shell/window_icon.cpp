// The window icon: GTK 4 sets icons by name, so the description's pixels are
// written once as a PNG into a private icon folder that the display's icon
// theme searches, under the application id.
#include <glib/gstdio.h>
#include <unistd.h>

#include "shell/shell_state.h"

namespace corvane::shell {

std::string install_window_icon(const Description& description) {
  const Icon& icon = description.icon;
  const std::string& id = description.identity.identifier;
  if (icon.width <= 0 || icon.height <= 0 || icon.rgba.size() != std::size_t(icon.width) * icon.height * 4) return {};
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return {};

  // Inside hicolor's 32x32/apps: GTK sizes window icons by theme folder and skips unthemed files.
  GCharPtr root(g_build_filename(g_get_user_cache_dir(), id.c_str(), "icons", nullptr));
  GCharPtr folder(g_build_filename(root.get(), "hicolor", "32x32", "apps", nullptr));
  if (g_mkdir_with_parents(folder.get(), 0700) != 0) return {};
  const std::string file_name = id + ".png";
  GCharPtr file(g_build_filename(folder.get(), file_name.c_str(), nullptr));

  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  auto texture = adopt(gdk_memory_texture_new(icon.width, icon.height, GDK_MEMORY_R8G8B8A8, bytes,
                                              static_cast<gsize>(icon.width) * 4));
  g_bytes_unref(bytes);
  // Written to a side file and renamed, so a second instance never reads half a PNG.
  const std::string partial = std::string(file.get()) + "." + std::to_string(getpid()) + ".part";
  if (!gdk_texture_save_to_png(texture.get(), partial.c_str())) return {};
  if (g_rename(partial.c_str(), file.get()) != 0) return {};

  gtk_icon_theme_add_search_path(gtk_icon_theme_get_for_display(display), root.get());
  return id;
}

}  // namespace corvane::shell
