// The GTK 4 / WebKitGTK shell's application: it runs once per session (a later
// launch hands its arguments over), opens the one window with the embedded page,
// and carries the services set on it (command handler, previews, automation)
// to the window and the bridge.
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

class EventRelay;

class Application {
 public:
  Application& set_command_handler(CommandHandler handler);
  // Answers the page's `/.preview` requests for files it was given.
  Application& set_preview_handler(PreviewHandler handler);
  // Lets WebDriver drive the web view. Test builds only.
  Application& allow_automation();
  // Called once, in the process that runs the window, before its first launch is handled: what
  // only the window's process needs (the engine) starts here, not in a launch handed to it.
  Application& on_primary(std::function<void()> start);

  // Where native events go: callable from any thread, before, during and after
  // run(); each is delivered to the page's corvane.listen in the main loop,
  // in the order given, and dropped when no page is shown.
  calls::EventFn event_sink();

  // Runs the application with the program's arguments: the first launch in the session runs the
  // event loop until the window is closed; a later one hands its arguments to it over D-Bus and
  // returns. `exit_status` is the launch's status. Fails with the reason when the shell could not
  // start (no display, the window or view not created).
  Status run(const Description& description, int argc, char** argv, int& exit_status);

 private:
  bool automation_ = false;
  CommandHandler handler_;
  PreviewHandler previews_;
  std::function<void()> on_primary_;
  std::shared_ptr<EventRelay> relay_;  // made with the first event sink or the run
};

}  // namespace corvane::shell
