// The GTK 4 / WebKitGTK shell: one window with a web view showing the
// embedded page, the bridge between page and native code, and the services
// registered with it (address opener, file dialogs, command handler).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "calls/call_message.h"
#include "calls/events.h"
#include "calls/previews.h"
#include "calls/reply.h"
#include "shell/description.h"

namespace corvane::shell {

// Runs a native command of the call table with its arguments' text as the
// page sent it. Called on the UI thread; `done` must be called exactly once,
// on any thread.
using CommandHandler = std::function<void(std::string_view name, calls::ArgsText args_json, calls::ReplyFn done)>;

// Makes the preview of a local file the page may see; `done` is called exactly once, on any thread.
using PreviewHandler = std::function<void(std::string path, unsigned edge, calls::Previews::Done done)>;

struct EventRelay;

class Builder {
 public:
  // The opener: opener:open, new-window requests, and (when `intercept_links`)
  // the click interception script.
  Builder& register_opener(bool intercept_links);
  Builder& register_dialogs();
  Builder& set_command_handler(CommandHandler handler);
  // Answers the page's `/.preview` requests for files it was given.
  Builder& set_preview_handler(PreviewHandler handler);
  // Lets WebDriver drive the web view. Test builds only.
  Builder& allow_automation();
  // Called once, in the process that runs the window, before its first launch is handled: what
  // only the window's process needs (the engine) starts here, not in a launch handed to it.
  Builder& on_primary(std::function<void()> start);

  // Where native events go: callable from any thread, before, during and after
  // run(); each is delivered to the page's corvane.listen in the main loop,
  // in the order given, and dropped when no page is shown.
  calls::EventFn event_sink();

  // Runs the application with the program's arguments: the first launch in the session runs the
  // event loop until the window is closed; a later one hands its arguments to it over D-Bus and
  // returns. `exit_status` is the launch's status. An error text when the shell could not start
  // (no display, the window or view not created).
  std::optional<std::string> run(const Description& description, int argc, char** argv, int& exit_status);

 private:
  bool opener_ = false;
  bool intercept_links_ = false;
  bool dialogs_ = false;
  bool automation_ = false;
  CommandHandler handler_;
  PreviewHandler previews_;
  std::function<void()> on_primary_;
  std::shared_ptr<EventRelay> relay_;
};

}  // namespace corvane::shell
