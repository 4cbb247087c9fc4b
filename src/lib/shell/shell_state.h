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

// A page call waiting for its answer: a script message's reply, or, for a call too large for a
// script message, the ticket its answer will be fetched by.
struct PendingCall {
  WebKitScriptMessageReply* reply = nullptr;  // one reference, released when answered
  std::string ticket;
};

// A large call's text as its pieces arrive: `size` bytes so far, in a buffer of g_malloc.
struct PostedBuffer {
  GCharPtr bytes;
  std::size_t size = 0;
  std::size_t capacity = 0;
};

// A large call still arriving. A piece being read holds the buffer too, so dropping the call
// never frees what a pending read writes into.
struct PostedText {
  std::shared_ptr<PostedBuffer> buffer = std::make_shared<PostedBuffer>();
  bool reading = false;         // a piece is being read
  std::int64_t last_piece = 0;  // monotonic µs of the last piece's progress
};

// An answer fetched by ticket through the asset scheme: the answer waiting for the page's request,
// or the request waiting for the answer.
struct KeptAnswer {
  std::optional<calls::Reply> reply;
  GObjectPtr<WebKitURISchemeRequest> waiting;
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
  // Where answers to script messages are built. Never the context a message came with: WebKit
  // drops that one once idle, and the VM of a context released late by us crashed on its way out.
  GObjectPtr<JSCContext> reply_context;

  std::map<std::uint64_t, PendingCall> pending;
  std::uint64_t next_call = 1;
  // Answers the page fetches once through the asset scheme, by ticket.
  std::map<std::string, KeptAnswer, std::less<>> kept_answers;
  // Large calls whose text is still arriving in pieces, by ticket.
  std::map<std::string, PostedText, std::less<>> posted_texts;
  // How long a kept answer waits to be fetched, and a large call for its next piece.
  guint forget_after_ms = 60'000;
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

// Installs the asset scheme on the context: it serves `description.assets`, and carries the page
// calls and answers too large for a script message to and from `state`.
void register_asset_scheme(WebKitWebContext* context, const Description& description, std::weak_ptr<ShellState> state);

// Finishes an asset-scheme request with `body` (no copy is made) and the page's security headers.
void finish_request(WebKitURISchemeRequest* request, unsigned status, std::string_view mime, std::string body);

// A page call's text, as the page sent it, in a buffer of g_malloc: its name is read and it goes
// where the call table sends it; the answer comes to `state.pending[call]`, already registered.
void run_page_message(ShellState& state, std::uint64_t call, char* text, std::size_t size);

// The asset scheme's paths for large calls: the first piece of a call's text, the next pieces
// (followed by the call's ticket), and an answer (followed by its ticket); asking for the answer
// of a posted text says the text is whole.
inline constexpr std::string_view kLargeCallPath = "/.call";
inline constexpr std::string_view kCallPiecePath = "/.call/";
inline constexpr std::string_view kKeptAnswerPath = "/.answer/";
// Answers longer than this go to the page by ticket, not inside the script message's reply.
inline constexpr std::size_t kLargeAnswerBytes = 1 << 20;

// Serves the two paths above for the window's own view.
void serve_large_call(ShellState& state, WebKitURISchemeRequest* request, std::string_view path);
// Keeps an answer for the page to fetch once; returns its ticket.
std::string keep_answer(ShellState& state, calls::Reply reply);
// Gives the answer to the request waiting for it, or keeps it for the request to come.
void deliver_by_ticket(ShellState& state, const std::string& ticket, calls::Reply reply);

// Answers clipboard:read.
void read_clipboard(ShellState& state, Respond respond);

// Adds the file drop target to the view (capture phase).
void add_drop_target(ShellState& state);

// Makes the window icon findable under the application id; returns the icon name or "".
std::string install_window_icon(const Description& description);

}  // namespace corvane::shell
