// The state of one running shell, shared by its parts: the window, the web
// view and its context, and the page's pending bridge calls. Lives on the UI
// thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "calls/call_table.h"
#include "shell/appearance.h"
#include "shell/given_files.h"
#include "shell/gobject_ptr.h"
#include "shell/operation.h"
#include "shell/shell.h"

namespace corvane::shell {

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
  PreviewHandler preview_handler;
  // Every local path handed to the page; previews are made of these only.
  GivenFiles given_files;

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

  std::optional<CloseGuard> close_guard;
  GtkWindow* close_question = nullptr;     // the open dialog, owned by GTK
  std::string pasted_dir;                  // where pasted images are kept
  std::string icon_name;                   // the window's and the notifications' icon
  std::unique_ptr<Appearance> appearance;  // the system's light or dark preference, followed

  // What other launches asked for (files to add, uploads, a screenshot), as JSON texts held until the
  // page takes them with app:take_requests; from then on each goes to it as event `app-request`.
  std::vector<std::string> requests;
  bool page_takes_requests = false;
  // Command-line uploads waiting for the page's outcome; the launch that asked waits while we hold it.
  std::map<std::string, GObjectPtr<GApplicationCommandLine>, std::less<>> command_uploads;
  std::uint64_t next_request = 1;
  std::optional<bool> screenshot_portal;  // whether the screenshot portal answered; unknown until asked
  std::vector<GObjectPtr<GApplicationCommandLine>> waiting_for_portal;  // --screenshot launches
  GObjectPtr<GObject> portal;                                           // the libportal client, made on first use

  ~ShellState();

  // Settles a pending page call; a second answer for the same call is dropped.
  void answer(std::uint64_t call, calls::Reply reply);
  // Delivers an event to the page's corvane.listen handlers.
  void emit(const std::string& event, const nlohmann::json& payload);
  void emit_text(const std::string& event, const std::string& payload_json);
  // Delivers several events in one page call, in order; `events_json` is `[[event, payload], ...]`.
  void emit_all(const std::string& events_json);
};

// Writes `text` to a launch's standard output, or its standard error.
void print_to_launch(GApplicationCommandLine* command_line, const std::string& text, bool to_stderr);
// Asks the portal for an interactive screenshot; answers with the kept file's path, null when cancelled.
void take_screenshot(ShellState& state, calls::ReplyFn respond);

// Hands a request to the page now, or keeps it until the page takes its requests.
void send_request(ShellState& state, const nlohmann::json& request);
// A launch's command line, in the running instance: files added, an upload started, a screenshot
// asked for. Returns the exit status when the launch is done at once, -1 when it waits for an answer.
int handle_launch(ShellState& state, GApplicationCommandLine* command_line);
// Files handed over by the desktop's Open (D-Bus activation with files).
void open_files(ShellState& state, GFile** files, int count);
// Every waiting command-line upload ends with a failure: the window is gone.
void end_command_uploads(ShellState& state);
// The window's saved size and maximised state, applied before it is shown; saved as it goes.
void restore_window_state(ShellState& state, int default_width, int default_height);
void save_window_state(ShellState& state);
// Asks the session bus whether a screenshot portal answers, and tells the page.
void probe_screenshot_portal(ShellState& state);
// A --screenshot launch: refused with the reason when no portal answers. Its status when known at
// once, -1 while the portal's answer is awaited.
int launch_screenshot(ShellState& state, GApplicationCommandLine* command_line);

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
// A small picture of a file the page was given: `/.preview?path=P&size=N`.
inline constexpr std::string_view kPreviewPath = "/.preview";

// Answers a `/.preview` request: 403 for another view or a file the page was not given, 400 for a
// query it cannot read, 422 and the reason when no picture could be made; the image otherwise.
void serve_preview(ShellState& state, WebKitURISchemeRequest* request);
// Remembers the paths in a value handed to the page: a path, an array of them, or an object's
// `paths` and `path` members.
void give_paths(ShellState& state, const nlohmann::json& value);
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
