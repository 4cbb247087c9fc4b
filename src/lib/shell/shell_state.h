// The state of one running shell, shared by its parts and the operations: the
// description, the window and view while they exist, the bridge and the large
// calls it owns, and what launches asked for. Lives on the UI thread only.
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
#include "shell/application.h"
#include "shell/bridge.h"
#include "shell/given_files.h"
#include "shell/gobject_ptr.h"
#include "shell/large_calls.h"
#include "shell/operation.h"

namespace corvane::shell {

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

  GtkApplication* app = nullptr;         // owned by the application's run
  GtkWindow* window = nullptr;           // owned by GTK once presented; null once it is gone
  WebKitWebView* view = nullptr;         // owned by the window
  GObjectPtr<GCancellable> cancellable;  // cancelled when the window goes

  std::optional<CloseGuard> close_guard;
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

  // Last, so they go first: their pending calls and timers end before what they point to.
  LargeCalls large_calls{*this};
  Bridge bridge{*this};

  ShellState() = default;
  ShellState(const ShellState&) = delete;
  ShellState& operator=(const ShellState&) = delete;
  ~ShellState();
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

// A small picture of a file the page was given: `/.preview?path=P&size=N`.
inline constexpr std::string_view kPreviewPath = "/.preview";

// Answers a `/.preview` request: 403 for another view or a file the page was not given, 400 for a
// query it cannot read, 422 and the reason when no picture could be made; the image otherwise.
void serve_preview(ShellState& state, WebKitURISchemeRequest* request);
// Remembers the paths in a value handed to the page: a path, an array of them, or an object's
// `paths` and `path` members.
void give_paths(ShellState& state, const nlohmann::json& value);

// Answers clipboard:read.
void read_clipboard(ShellState& state, Respond respond);

// Adds the file drop target to the view (capture phase); its handlers stay connected while the
// returned connections live.
std::vector<SignalConnection> add_drop_target(ShellState& state);
// Pasted images whose task was never cleared (the app ended first) go after a day, off the UI thread.
void sweep_pasted(const std::string& folder);

// Makes the window icon findable under the application id; returns the icon name or "".
std::string install_window_icon(const Description& description);

}  // namespace corvane::shell
