// Launches handed to the running window: the files of `corvane-uploader PATH…` and of the desktop's
// Open With, `--upload` (held until the page says how each image went) and `--screenshot`; and the
// page's side of it (operations/app_take_requests.cpp, operations/app_finish_upload.cpp).
#include <string>
#include <vector>

#include "shell/command_line.h"
#include "shell/shell_state.h"

namespace corvane::shell {

namespace {

using nlohmann::json;

// Prints in the terminal of the process that made the launch, which may not be this one. The fixed
// "%s" keeps a percent sign in a file name from being read as a format.
void print_out(GApplicationCommandLine* cl, const std::string& text) {
  g_application_command_line_print(cl, "%s", text.c_str());
}

void print_err(GApplicationCommandLine* cl, const std::string& text) {
  g_application_command_line_printerr(cl, "%s", text.c_str());
}

constexpr const char* kProgram = "corvane-uploader";

// A path or file:// address, made absolute against the launch's own folder.
std::optional<std::string> local_path(GApplicationCommandLine* cl, const std::string& arg) {
  auto file = adopt(g_application_command_line_create_file_for_arg(cl, arg.c_str()));
  // A file without a local path, such as one behind a web address, gives null here and so no
  // result.
  GCharPtr path(file ? g_file_get_path(file.get()) : nullptr);
  if (!path) return std::nullopt;
  return std::string(path.get());
}

void present(ShellState& state) {
  if (state.app) g_application_activate(G_APPLICATION(state.app));
}

}  // namespace

// Paths are handed to give_paths before the request takes either route. Without a listening page
// the request is queued as JSON text; a page load that starts clears page_takes_requests, so
// requests queue again until the page takes them.
void send_request(ShellState& state, const json& request) {
  if (auto paths = request.find("paths"); paths != request.end()) give_paths(state, *paths);
  if (state.page_takes_requests && state.view) return state.bridge.emit("app-request", request);
  state.requests.push_back(to_json_text(request));
}

void open_files(ShellState& state, GFile** files, int count) {
  json paths = json::array();
  for (int i = 0; i < count; ++i) {
    GCharPtr path(g_file_get_path(files[i]));
    // Files without a local path are skipped silently; the window is still presented if none
    // remain.
    if (path) paths.push_back(path.get());
  }
  present(state);
  if (!paths.empty()) send_request(state, {{"kind", "open"}, {"paths", paths}});
}

// Returns the launch's exit status, or -1 for an upload whose answer is still to come.
int handle_launch(ShellState& state, GApplicationCommandLine* cl) {
  int argc = 0;
  char** argv = g_application_command_line_get_arguments(cl, &argc);
  std::vector<std::string> args;
  // Starts at 1 to skip the program's name. The strings are copied, so argv can be freed at once.
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  g_strfreev(argv);

  const LaunchRequest launch = parse_launch(args);
  const std::string program = kProgram;
  switch (launch.mode) {
    case LaunchMode::Help:
      print_out(cl, launch_help(program));
      return 0;
    case LaunchMode::Version:
      print_out(cl, program + " " + state.description->identity.version + "\n");
      return 0;
    case LaunchMode::Invalid:
      print_err(cl, program + ": " + launch.error + "\nTry '" + program + " --help'.\n");
      return 2;
    case LaunchMode::Screenshot:
      present(state);
      return launch_screenshot(state, cl);
    case LaunchMode::Window:
    case LaunchMode::Upload:
      break;
  }

  json paths = json::array();
  int status = 0;
  for (const std::string& arg : launch.files) {
    if (auto path = local_path(cl, arg)) {
      paths.push_back(*path);
    } else {
      std::string refused = program;
      refused.append(": ").append(arg).append(": only files and file:// addresses can be added\n");
      print_err(cl, refused);
      // With one good and one refused argument, a window launch still opens the good file and
      // returns 1, while an upload returns 2 and sends nothing.
      status = launch.mode == LaunchMode::Upload ? 2 : 1;
    }
  }
  present(state);
  if (launch.mode == LaunchMode::Window) {
    if (!paths.empty()) send_request(state, {{"kind", "open"}, {"paths", paths}});
    return status;
  }
  // An upload is all or nothing: one refused argument stops it before a request id is used.
  if (status != 0) return status;
  // The id ties the page's request to the command line kept below: a counter at 7 gives "7" and
  // moves on to 8.
  const std::string id = std::to_string(state.next_request++);
  json request = {{"kind", "upload"}, {"request", id}, {"paths", paths}};
  if (launch.format) request["format"] = *launch.format;
  if (launch.size) request["size"] = *launch.size;
  // The launch waits for its answer as long as we hold its command line.
  state.command_uploads.emplace(id, retain(cl));
  // Sent only after the command line is stored under its id, so no answer can come before there is
  // a launch to give it to.
  send_request(state, request);
  return -1;
}

// Called as the window is destroyed, so launches still waiting for uploads do not hang.
void end_command_uploads(ShellState& state) {
  for (auto& [id, cl] : state.command_uploads) {
    print_err(cl.get(), std::string(kProgram) + ": the window was closed before the uploads ended\n");
    g_application_command_line_set_exit_status(cl.get(), 1);
  }
  // Drops our references, which lets the waiting processes end; their message and exit status must
  // be set before this.
  state.command_uploads.clear();
}

// The text goes out as given, with no newline added.
void print_to_launch(GApplicationCommandLine* cl, const std::string& text, bool to_stderr) {
  if (to_stderr) {
    print_err(cl, text);
  } else {
    print_out(cl, text);
  }
}

}  // namespace corvane::shell
