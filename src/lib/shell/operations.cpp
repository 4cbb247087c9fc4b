// The shell operations the page calls through window.corvane: the version,
// the address opener, the three dialogs and the key store. Each reads its
// arguments by key and answers exactly once.
#include <optional>
#include <string>
#include <vector>

#include "shell/c_callback.h"
#include "shell/dialogs.h"
#include "shell/keystore.h"
#include "shell/page_security.h"
#include "shell/shell_state.h"

namespace corvane::shell {

namespace {

using nlohmann::json;

Answer ok(const json& value) { return Answer{true, to_json_text(value)}; }
Answer fail(std::string text) { return Answer{false, std::move(text)}; }

std::string bad_arg(std::string_view op, std::string_view key, std::string_view why) {
  return "invalid args `" + std::string(key) + "` for operation `" + std::string(op) + "`: " + std::string(why);
}

// A text argument: required unless `optional`; null counts as absent.
std::optional<std::string> text_arg(const json& args, std::string_view op, const char* key, bool optional,
                                    std::string& error) {
  if (!args.is_object()) {
    error = bad_arg(op, key, "arguments must be an object");
    return std::nullopt;
  }
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) {
    if (!optional) error = bad_arg(op, key, "missing required key " + std::string(key));
    return std::nullopt;
  }
  if (!it->is_string()) {
    error = bad_arg(op, key, "expected a string");
    return std::nullopt;
  }
  return it->get<std::string>();
}

bool bool_arg(const json& args, const char* key, bool fallback) {
  if (!args.is_object()) return fallback;
  auto it = args.find(key);
  return it != args.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

// [{ name, extensions: [..] }]; anything malformed is an error, not silently dropped.
std::optional<std::vector<FileFilter>> filters_arg(const json& args, std::string_view op, std::string& error) {
  std::vector<FileFilter> filters;
  if (!args.is_object()) return filters;
  auto it = args.find("filters");
  if (it == args.end() || it->is_null()) return filters;
  if (!it->is_array()) {
    error = bad_arg(op, "filters", "expected an array");
    return std::nullopt;
  }
  for (const json& f : *it) {
    if (!f.is_object() || !f.contains("name") || !f["name"].is_string() || !f.contains("extensions") ||
        !f["extensions"].is_array()) {
      error = bad_arg(op, "filters", "each filter needs a name and an array of extensions");
      return std::nullopt;
    }
    FileFilter filter;
    filter.name = f["name"].get<std::string>();
    for (const json& e : f["extensions"]) {
      if (!e.is_string()) {
        error = bad_arg(op, "filters", "extensions must be strings");
        return std::nullopt;
      }
      filter.extensions.push_back(e.get<std::string>());
    }
    filters.push_back(std::move(filter));
  }
  return filters;
}

json paths_value(const std::vector<std::string>& paths, bool multiple) {
  if (paths.empty()) return nullptr;
  if (!multiple) return paths.front();
  return paths;
}

}  // namespace

std::map<std::string, OperationFn, std::less<>> make_operations() {
  std::map<std::string, OperationFn, std::less<>> ops;

  ops["app:version"] = [](ShellState& s, const json&, Respond respond) {
    respond(ok(s.description->identity.version));
  };

  ops["opener:open"] = [](ShellState& s, const json& args, Respond respond) {
    std::string error;
    auto url = text_arg(args, "opener:open", "url", false, error);
    if (!url) return respond(fail(error));
    if (!s.opener) return respond(fail("opener:open is not available"));
    if (!is_browser_scheme(*url)) return respond(fail("opener:open: only http, https, mailto and tel addresses are opened"));
    auto* done = new Respond(std::move(respond));
    g_app_info_launch_default_for_uri_async(
        url->c_str(), nullptr, s.cancellable.get(),
        [](GObject*, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Respond> done(static_cast<Respond*>(data));
          GError* raw = nullptr;
          const bool launched = g_app_info_launch_default_for_uri_finish(result, &raw);
          GErrorPtr err(raw);
          guard_callback(
              [&] {
                const char* reason = err && err->message ? err->message : "unknown error";
                (*done)(launched ? ok(nullptr) : fail(std::string("could not open the address: ") + reason));
              },
              [&](const std::string& reason) { (*done)(fail("could not open the address: " + reason)); });
        },
        done);
  };

  ops["dialog:open"] = [](ShellState& s, const json& args, Respond respond) {
    if (!s.dialogs) return respond(fail("dialog:open is not available"));
    std::string error;
    auto filters = filters_arg(args, "dialog:open", error);
    if (!filters) return respond(fail(error));
    auto title = text_arg(args, "dialog:open", "title", true, error);
    if (!error.empty()) return respond(fail(error));
    OpenOptions options;
    options.multiple = bool_arg(args, "multiple", false);
    options.directory = bool_arg(args, "directory", false);
    options.title = title.value_or("");
    options.filters = std::move(*filters);
    const bool multiple = options.multiple;
    show_open_dialog(s.window, options,
                     [respond = std::move(respond), multiple](std::vector<std::string> paths) {
                       respond(ok(paths_value(paths, multiple)));
                     });
  };

  ops["dialog:save"] = [](ShellState& s, const json& args, Respond respond) {
    if (!s.dialogs) return respond(fail("dialog:save is not available"));
    std::string error;
    auto filters = filters_arg(args, "dialog:save", error);
    if (!filters) return respond(fail(error));
    auto proposed = text_arg(args, "dialog:save", "defaultPath", true, error);
    if (!error.empty()) return respond(fail(error));
    auto title = text_arg(args, "dialog:save", "title", true, error);
    if (!error.empty()) return respond(fail(error));
    SaveOptions options;
    options.default_path = proposed.value_or("");
    options.title = title.value_or("");
    options.filters = std::move(*filters);
    show_save_dialog(s.window, options, [respond = std::move(respond)](std::optional<std::string> path) {
      respond(ok(path ? json(*path) : json(nullptr)));
    });
  };

  ops["dialog:message"] = [](ShellState& s, const json& args, Respond respond) {
    if (!s.dialogs) return respond(fail("dialog:message is not available"));
    std::string error;
    auto message = text_arg(args, "dialog:message", "message", false, error);
    if (!message) return respond(fail(error));
    auto title = text_arg(args, "dialog:message", "title", true, error);
    if (!error.empty()) return respond(fail(error));
    auto kind = text_arg(args, "dialog:message", "kind", true, error);
    if (!error.empty()) return respond(fail(error));
    show_message_dialog(s.window, *message, title.value_or(""), kind.value_or("info"),
                        [respond = std::move(respond)]() { respond(ok(nullptr)); });
  };

  ops["keystore:set"] = [](ShellState& s, const json& args, Respond respond) {
    std::string error;
    auto name = text_arg(args, "keystore:set", "name", false, error);
    if (!name) return respond(fail(error));
    auto secret = text_arg(args, "keystore:set", "secret", false, error);
    if (!secret) return respond(fail(error));
    keystore_set(s.description->identity.product_name, *name, *secret, s.cancellable.get(),
                 [respond = std::move(respond)](std::optional<std::string> err) {
                   respond(err ? fail(*err) : ok(nullptr));
                 });
  };

  ops["keystore:get"] = [](ShellState& s, const json& args, Respond respond) {
    std::string error;
    auto name = text_arg(args, "keystore:get", "name", false, error);
    if (!name) return respond(fail(error));
    keystore_get(*name, s.cancellable.get(), [respond = std::move(respond)](KeystoreLookup found) {
      if (found.error) return respond(fail(*found.error));
      respond(ok(found.secret ? json(*found.secret) : json(nullptr)));
    });
  };

  ops["keystore:remove"] = [](ShellState& s, const json& args, Respond respond) {
    std::string error;
    auto name = text_arg(args, "keystore:remove", "name", false, error);
    if (!name) return respond(fail(error));
    keystore_remove(*name, s.cancellable.get(), [respond = std::move(respond)](std::optional<std::string> err) {
      respond(err ? fail(*err) : ok(nullptr));
    });
  };

  return ops;
}

}  // namespace corvane::shell
