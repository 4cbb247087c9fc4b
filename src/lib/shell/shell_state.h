// The state of one running shell, shared by its parts: the window, the web
// view and its context, the page's pending bridge calls, and the table of
// shell operations. Lives on the UI thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "calls/call_table.h"
#include "shell/appearance.h"
#include "shell/gobject_ptr.h"
#include "shell/shell.h"

namespace corvane::shell {

// Answers one operation; called once, on the UI thread.
using Respond = calls::ReplyFn;

struct ShellState;
// `args` holds the operation's arguments as its call-table entry decoded them.
using OperationFn = std::function<void(ShellState&, calls::CallArgs& args, Respond)>;
using Operations = std::vector<std::pair<std::string_view, OperationFn>>;

struct PendingCall {
  WebKitScriptMessageReply* reply = nullptr;  // one reference, released when answered
  GObjectPtr<JSCContext> context;
};

// The question asked before the window closes while uploads run, in the page's language.
struct CloseGuard {
  std::string message;
  std::string quit;
  std::string cancel;
};

struct ShellState : std::enable_shared_from_this<ShellState> {
  const Description* description = nullptr;
  bool opener = false;
  bool intercept_links = false;
  bool dialogs = false;
  bool automation = false;
  CommandHandler command_handler;

  GtkApplication* app = nullptr;  // owned by run()
  GtkWindow* window = nullptr;    // owned by GTK once presented
  WebKitWebView* view = nullptr;  // owned by the window
  GObjectPtr<WebKitWebContext> context;
  GObjectPtr<WebKitNetworkSession> session;
  GObjectPtr<WebKitUserContentManager> content_manager;
  GObjectPtr<GCancellable> cancellable;  // cancelled when the window goes

  std::map<std::uint64_t, PendingCall> pending;
  std::uint64_t next_call = 1;
  std::map<std::string_view, OperationFn, std::less<>> operations;

  std::optional<CloseGuard> close_guard;
  GtkWindow* close_question = nullptr;  // the open dialog, owned by GTK
  std::string pasted_dir;               // where pasted images are kept
  std::string icon_name;                // the window's and the notifications' icon
  std::unique_ptr<Appearance> appearance;  // the system's light or dark preference, followed

  ~ShellState();

  // Settles a pending page call; a second answer for the same call is dropped.
  void answer(std::uint64_t call, calls::Reply reply);
  // Delivers an event to the page's corvane.listen handlers.
  void emit(const std::string& event, const nlohmann::json& payload);
  void emit_text(const std::string& event, const std::string& payload_json);
  // Delivers several events in one page call, in order; `events_json` is `[[event, payload], ...]`.
  void emit_all(const std::string& events_json);
};

// JSON text of a value; invalid UTF-8 (a non-UTF-8 file name) becomes U+FFFD.
std::string to_json_text(const nlohmann::json& value);

// The shell operations of the call table, one handler each.
Operations make_operations();

// Installs the asset scheme on the context, serving `description.assets`.
void register_asset_scheme(WebKitWebContext* context, const Description& description);

// Answers clipboard:read.
void read_clipboard(ShellState& state, Respond respond);

// Adds the file drop target to the view (capture phase).
void add_drop_target(ShellState& state);

// Makes the window icon findable under the application id; returns the icon name or "".
std::string install_window_icon(const Description& description);

}  // namespace corvane::shell
