// Follows the system's colour scheme; see appearance.h.
#include "shell/appearance.h"

#include <cstring>
#include <string>

#include "shell/c_callback.h"

namespace corvane::shell {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kPortalSettings = "org.freedesktop.portal.Settings";
constexpr const char* kAppearanceNamespace = "org.freedesktop.appearance";
constexpr const char* kInterfaceSchema = "org.gnome.desktop.interface";

// GNOME's interface settings, when installed and carrying `color-scheme` (GNOME 42 and later).
GSettings* interface_settings() {
  // g_settings_new ends the process when the schema is not installed, and so does reading a key
  // the schema lacks. Both are therefore looked up first, and null means there is no such setting
  // to follow.
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return nullptr;
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, kInterfaceSchema, TRUE);
  if (!schema) return nullptr;
  const bool has_key = g_settings_schema_has_key(schema, "color-scheme");
  g_settings_schema_unref(schema);
  return has_key ? g_settings_new(kInterfaceSchema) : nullptr;
}

// ReadOne answers (v), Read the older (v) holding another v.
std::optional<guint32> scheme_of(GVariant* value) {
  // Takes a reference of its own, so the loop can release each layer alike while the caller's
  // value stays untouched.
  GVariant* v = g_variant_ref(value);
  // A bare uint32 1 skips the loop; a variant holding uint32 1 is unwrapped once. Both give 1, and
  // any other type gives an empty result.
  while (g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(v);
    g_variant_unref(v);
    v = inner;
  }
  std::optional<guint32> scheme;
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) scheme = g_variant_get_uint32(v);
  g_variant_unref(v);
  return scheme;
}

}  // namespace

// The order matters. GTK's own preference is read before apply() can overwrite it, and the
// portal's signal is subscribed before the first read, so a change between the two is not missed.
// The closing apply() uses what is known at once; the portal's answer comes later and applies
// again.
Appearance::Appearance(GDBusConnection* bus) : cancellable_(adopt(g_cancellable_new())) {
  GtkSettings* gtk = gtk_settings_get_default();
  if (gtk) g_object_get(gtk, "gtk-application-prefer-dark-theme", &initial_prefer_dark_, nullptr);
  interface_ = adopt(interface_settings());
  if (interface_)
    interface_changed_ =
        connect_signal(interface_.get(), "changed::color-scheme", G_CALLBACK(settings_changed_cb), this);
  if (bus) {
    bus_ = retain(bus);
    portal_signal_ = g_dbus_connection_signal_subscribe(bus, kPortalName, kPortalSettings, "SettingChanged",
                                                        kPortalPath, kAppearanceNamespace, G_DBUS_SIGNAL_FLAGS_NONE,
                                                        portal_changed_cb, this, nullptr);
    read_portal();
  }
  apply();
}

// Cancelling makes a read still under way finish with the cancelled error, on which portal_read_cb
// returns without touching this object. A signal id of 0 means that nothing was subscribed.
Appearance::~Appearance() {
  g_cancellable_cancel(cancellable_.get());
  if (portal_signal_) g_dbus_connection_signal_unsubscribe(bus_.get(), portal_signal_);
}

// Returns at once; the answer arrives in portal_read_cb, after at most 2000 ms. If the call fails,
// portal_scheme_ stays as it was and the interface setting keeps deciding.
void Appearance::read_portal() {
  // No auto-start: a desktop without a running portal is asked nothing more.
  g_dbus_connection_call(bus_.get(), kPortalName, kPortalPath, kPortalSettings, "ReadOne",
                         g_variant_new("(ss)", kAppearanceNamespace, "color-scheme"), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, cancellable_.get(), portal_read_cb, this);
}

// Picks the first source with an opinion: the portal, then the interface setting, then GTK's
// initial value. With the portal at 0 and the interface at "prefer-dark" the result is dark; with
// the portal at 2 it is light whatever the others say.
void Appearance::apply() {
  bool dark = initial_prefer_dark_;
  if (portal_scheme_ && *portal_scheme_ != 0) {
    dark = *portal_scheme_ == 1;
  } else if (interface_) {
    // Any other text, such as "default", matches neither branch and leaves GTK's initial
    // preference in force.
    GCharPtr scheme(g_settings_get_string(interface_.get(), "color-scheme"));
    if (scheme && std::strcmp(scheme.get(), "prefer-dark") == 0)
      dark = true;
    else if (scheme && std::strcmp(scheme.get(), "prefer-light") == 0)
      dark = false;
  }
  GtkSettings* gtk = gtk_settings_get_default();
  if (!gtk) return;
  gboolean now = FALSE;
  g_object_get(gtk, "gtk-application-prefer-dark-theme", &now, nullptr);
  // Written only when it differs, so an unchanged preference does not notify GTK's listeners
  // again.
  if (static_cast<bool>(now) != dark)
    g_object_set(gtk, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
}

void Appearance::settings_changed_cb(GSettings*, const char*, gpointer self) {
  guard_callback([&] { static_cast<Appearance*>(self)->apply(); });
}

void Appearance::portal_read_cb(GObject* source, GAsyncResult* result, gpointer self) {
  GError* raw = nullptr;
  // Exactly one of reply and error is set after this call. The error is examined before `self` is
  // used, as it may tell that the object no longer exists.
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw);
  GErrorPtr error(raw);
  // Cancelled: `self` is gone.
  if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  guard_callback([&] {
    auto& a = *static_cast<Appearance*>(self);
    if (reply) {
      GVariant* value = nullptr;
      g_variant_get(reply, "(v)", &value);
      a.portal_scheme_ = scheme_of(value);
      g_variant_unref(value);
      a.apply();
    }
  });
  if (reply) g_variant_unref(reply);
}

void Appearance::portal_changed_cb(GDBusConnection*, const char*, const char*, const char*, const char*,
                                   GVariant* parameters, gpointer self) {
  guard_callback([&] {
    // g_variant_get needs a format that fits the value, so a signal of another shape is dropped
    // first.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
    const char* ns = nullptr;
    const char* key = nullptr;
    GVariant* value = nullptr;
    // The "&s" strings are borrowed from `parameters` and must not be freed; "v" gives a new
    // reference, released below.
    g_variant_get(parameters, "(&s&sv)", &ns, &key, &value);
    auto& a = *static_cast<Appearance*>(self);
    // The subscription already filters by namespace but not by key, so changes to other appearance
    // settings arrive here too and are ignored.
    if (std::strcmp(ns, kAppearanceNamespace) == 0 && std::strcmp(key, "color-scheme") == 0) {
      a.portal_scheme_ = scheme_of(value);
      a.apply();
    }
    g_variant_unref(value);
  });
}

}  // namespace corvane::shell
