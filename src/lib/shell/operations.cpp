// The shell operations the page calls through window.corvane: the version,
// the window title, the address opener, the three dialogs, the key store, the
// clipboard, the close guard and desktop notifications.
// Their arguments arrive decoded by the call table; each answers exactly once.
#include <optional>
#include <string>
#include <vector>

#include "shell/c_callback.h"
#include "shell/dialogs.h"
#include "shell/keystore.h"
#include "shell/page_security.h"
#include "shell/pasted_files.h"
#include "shell/shell_state.h"

namespace corvane::shell {

namespace {

using nlohmann::json;
using calls::Reply;

// ok(nullptr) is how an operation without a result answers: a success whose text is JSON null.
Reply ok(const json& value) { return Reply::success(to_json_text(value)); }
Reply fail(std::string text) { return Reply::failure(std::move(text)); }

// Moves each name and extension list out, so the given filters are spent afterwards; their order
// is kept.
std::vector<FileFilter> to_filters(std::vector<calls::FileFilterArg>&& given) {
  std::vector<FileFilter> filters;
  filters.reserve(given.size());
  for (auto& f : given) filters.push_back(FileFilter{std::move(f.name), std::move(f.extensions)});
  return filters;
}

// The reply's shape depends on the request, not on how many paths came back. With the single path
// /a, `multiple` false gives the string "/a" and `multiple` true gives the array ["/a"]; no path
// gives null in both cases.
json paths_value(const std::vector<std::string>& paths, bool multiple) {
  if (paths.empty()) return nullptr;
  if (!multiple) return paths.front();
  return paths;
}

}  // namespace

// Builds the list of names and handlers. The handlers capture nothing and get the state with each
// call, so the list holds no pointer to it. A handler reads its arguments with std::get, so `args`
// must hold exactly the struct named there. Those that wait for a dialog, the key store or the
// desktop move `respond` into a callback, so a handler's return doesn't mean that the page has its
// answer.
Operations make_operations() {
  Operations ops;

  ops.emplace_back("app:version", [](ShellState& s, calls::CallArgs&, Respond respond) {
    respond(ok(s.description->identity.version));
  });

  ops.emplace_back("window:set_title", [](ShellState& s, calls::CallArgs& args, Respond respond) {
    // The window pointer is set only while the window lives, so a call arriving after its
    // destruction gets a failure instead of a null window passed to GTK.
    if (!s.window) return respond(fail("window:set_title is not available"));
    gtk_window_set_title(s.window, std::get<calls::TitleArgs>(args).title.c_str());
    respond(ok(nullptr));
  });

  ops.emplace_back("opener:open", [](ShellState& s, calls::CallArgs& args, Respond respond) {
    const std::string& url = std::get<calls::UrlArgs>(args).url;
    if (!s.opener) return respond(fail("opener:open is not available"));
    // The scheme is checked before anything is launched, so a refused address never reaches the
    // desktop.
    if (!is_browser_scheme(url)) return respond(fail("opener:open: only http, https, mailto and tel addresses are opened"));
    // GLib's callback is a plain function with one data pointer, so `respond` moves to the heap
    // and travels as that pointer. The callback takes it back into a unique_ptr, which frees it
    // after the answer.
    auto* done = new Respond(std::move(respond));
    g_app_info_launch_default_for_uri_async(
        url.c_str(), nullptr, s.cancellable.get(),
        [](GObject*, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Respond> done(static_cast<Respond*>(data));
          GError* raw = nullptr;
          // The finish call needs a raw out parameter; the error is wrapped right after it, so it
          // is freed on every way out.
          const bool launched = g_app_info_launch_default_for_uri_finish(result, &raw);
          GErrorPtr err(raw);
          // A C++ exception must not unwind through GLib's C frames, so the answer is given inside
          // guard_callback, with a second function that turns a reason into a failure reply.
          guard_callback(
              [&] {
                const char* reason = err && err->message ? err->message : "unknown error";
                (*done)(launched ? ok(nullptr) : fail(std::string("could not open the address: ") + reason));
              },
              [&](const std::string& reason) { (*done)(fail("could not open the address: " + reason)); });
        },
        done);
  });

  ops.emplace_back("dialog:open", [](ShellState& s, calls::CallArgs& args, Respond respond) {
    if (!s.dialogs) return respond(fail("dialog:open is not available"));
    auto& a = std::get<calls::OpenDialogArgs>(args);
    OpenOptions options;
    options.multiple = a.multiple;
    options.directory = a.directory;
    // The title and filters are moved out of `args`, which is spent after this.
    options.title = std::move(a.title);
    options.filters = to_filters(std::move(a.filters));
    // `options` is local to this handler, so the callback captures its own copy of the flag for
    // shaping the reply later.
    const bool multiple = options.multiple;
    show_open_dialog(s.window, options,
                     [respond = std::move(respond), multiple](std::vector<std::string> paths) {
                       respond(ok(paths_value(paths, multiple)));
                     });
  });

  ops.emplace_back("dialog:save", [](ShellState& s, calls::CallArgs& args, Respond respond) {
    if (!s.dialogs) return respond(fail("dialog:save is not available"));
    auto& a = std::get<calls::SaveDialogArgs>(args);
    SaveOptions options;
    options.default_path = std::move(a.default_path);
    options.title = std::move(a.title);
    options.filters = to_filters(std::move(a.filters));
    show_save_dialog(s.window, options, [respond = std::move(respond)](std::optional<std::string> path) {
      // No path is a success with null, not a failure. Both branches are wrapped in json to give
      // the conditional one type.
      respond(ok(path ? json(*path) : json(nullptr)));
    });
  });

  ops.emplace_back("dialog:message", [](ShellState& s, calls::CallArgs& args, Respond respond) {
    if (!s.dialogs) return respond(fail("dialog:message is not available"));
    const auto& a = std::get<calls::MessageArgs>(args);
    // The callback gets no value, so the reply is null however the box was closed.
    show_message_dialog(s.window, a.message, a.title, a.kind, [respond = std::move(respond)]() { respond(ok(nullptr)); });
  });

  ops.emplace_back("keystore:set", [](ShellState& s, calls::CallArgs& args, Respond respond) {
    const auto& a = std::get<calls::KeySecretArgs>(args);
    // Only storing passes the product name; reading and removing go by the key's name alone.
    keystore_set(s.description->identity.product_name, a.name, a.secret, s.cancellable.get(),
                 [respond = std::move(respond)](std::optional<std::string> err) {
                   respond(err ? fail(*err) : ok(nullptr));
                 });
  });

  ops.emplace_back("keystore:get", [](ShellState& s, calls::CallArgs& args, Respond respond) {
    keystore_get(std::get<calls::KeyArgs>(args).name, s.cancellable.get(),
                 [respond = std::move(respond)](KeystoreLookup found) {
                   // An error wins over a secret. When there is neither, the answer is null, so
                   // the page can tell a key without a secret from a failed lookup.
                   if (found.error) return respond(fail(*found.error));
                   respond(ok(found.secret ? json(*found.secret) : json(nullptr)));
                 });
  });

  ops.emplace_back("keystore:remove", [](ShellState& s, calls::CallArgs& args, Respond respond) {
    keystore_remove(std::get<calls::KeyArgs>(args).name, s.cancellable.get(),
                    [respond = std::move(respond)](std::optional<std::string> err) {
                      respond(err ? fail(*err) : ok(nullptr));
                    });
  });

  ops.emplace_back("clipboard:read", [](ShellState& s, calls::CallArgs&, Respond respond) {
    // `respond` is handed over whole; the reply comes from read_clipboard.
    read_clipboard(s, std::move(respond));
  });

  ops.emplace_back("clipboard:remove_pasted", [](ShellState& s, calls::CallArgs& args, Respond respond) {
    auto removed = remove_pasted(s.pasted_dir, std::get<calls::PathArgs>(args).path);
    // The result holds either an error text or a bool, so the bool is read only once the text is
    // ruled out. A false is still a successful reply.
    if (auto* err = std::get_if<std::string>(&removed)) return respond(fail(*err));
    respond(ok(std::get<bool>(removed)));
  });

  ops.emplace_back("app:set_close_guard", [](ShellState& s, calls::CallArgs& args, Respond respond) {
    auto& a = std::get<calls::CloseGuardArgs>(args);
    // A message replaces the whole guard, button texts included; without one the guard is cleared
    // and the button texts are ignored.
    if (a.message) {
      s.close_guard = CloseGuard{std::move(*a.message), std::move(a.quit), std::move(a.cancel)};
    } else {
      s.close_guard.reset();
    }
    respond(ok(nullptr));
  });

  // True when sent; false when the window is in front, where the page shows the outcome itself.
  ops.emplace_back("notify:send", [](ShellState& s, calls::CallArgs& args, Respond respond) {
    if (!s.app) return respond(fail("notify:send is not available"));
    // With no window nothing can be in front, so the notification is still sent.
    if (s.window && gtk_window_is_active(s.window)) return respond(ok(false));
    auto& a = std::get<calls::NotifyArgs>(args);
    // An empty title falls back to the product name. `adopt` takes over the new object's
    // reference, which is released when the handler ends.
    auto notification =
        adopt(g_notification_new(a.title.empty() ? s.description->identity.product_name.c_str() : a.title.c_str()));
    g_notification_set_body(notification.get(), a.body.c_str());
    if (!s.icon_name.empty()) {
      auto icon = adopt(g_themed_icon_new(s.icon_name.c_str()));
      // The notification keeps its own reference to the icon, so this one may go at the end of the
      // block.
      g_notification_set_icon(notification.get(), icon.get());
    }
    // The "app." prefix names an action of the application itself, so clicking works without a
    // window; the application must have an action called present-window.
    g_notification_set_default_action(notification.get(), "app.present-window");
    // One id: a newer batch's notice replaces the older one.
    g_application_send_notification(G_APPLICATION(s.app), "batch-finished", notification.get());
    respond(ok(true));
  });

  // The launch and screenshot operations are appended to this same list by their own functions.
  add_launch_operations(ops);
  add_screenshot_operations(ops);
  return ops;
}

}  // namespace corvane::shell
