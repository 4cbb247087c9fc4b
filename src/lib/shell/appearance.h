// The system's light or dark preference, followed live: the desktop portal's
// `color-scheme`, else GNOME's interface setting, handed to GTK as
// gtk-application-prefer-dark-theme, which is what WebKit reads for the page's
// prefers-color-scheme.
#pragma once

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <memory>
#include <optional>

#include "shell/gobject_ptr.h"

namespace corvane::shell {

class Appearance {
 public:
  // `bus` may be null (no session bus): the interface setting alone is followed.
  explicit Appearance(GDBusConnection* bus);
  ~Appearance();
  Appearance(const Appearance&) = delete;
  Appearance& operator=(const Appearance&) = delete;

 private:
  void read_portal();
  void apply();

  static void settings_changed_cb(GSettings*, const char* key, gpointer self);
  static void portal_read_cb(GObject* source, GAsyncResult* result, gpointer self);
  static void portal_changed_cb(GDBusConnection*, const char*, const char*, const char*, const char*,
                                GVariant* parameters, gpointer self);

  GObjectPtr<GDBusConnection> bus_;
  GObjectPtr<GSettings> interface_;
  SignalConnection interface_changed_;
  GObjectPtr<GCancellable> cancellable_;
  guint portal_signal_ = 0;
  // The portal's answer: 0 no preference, 1 dark, 2 light; empty while it has not answered.
  std::optional<guint32> portal_scheme_;
  // What GTK's own settings said before we touched them (a dark theme chosen there stays).
  gboolean initial_prefer_dark_ = FALSE;
};

}  // namespace corvane::shell
