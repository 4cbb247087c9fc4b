// Launches handed to the running window: the files of `corvane-uploader PATH…` and of the desktop's
// Open With, `--upload` (held until the page says how each image went) and `--screenshot`; and the
// page's side of it, app:take_requests and app:finish_upload.
#include <string>
#include <vector>

#include "shell/command_line.h"
#include "shell/shell_state.h"

namespace corvane::shell {

namespace {

using nlohmann::json;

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
  GCharPtr path(file ? g_file_get_path(file.get()) : nullptr);
  if (!path) return std::nullopt;
  return std::string(path.get());
}

void present(ShellState& state) {
  if (state.app) g_application_activate(G_APPLICATION(state.app));
}

}  // namespace

void send_request(ShellState& state, const json& request) {
  if (state.page_takes_requests && state.view) return state.emit("app-request", request);
  state.requests.push_back(to_json_text(request));
}

void open_files(ShellState& state, GFile** files, int count) {
  json paths = json::array();
  for (int i = 0; i < count; ++i) {
    GCharPtr path(g_file_get_path(files[i]));
    if (path) paths.push_back(path.get());
  }
  present(state);
  if (!paths.empty()) send_request(state, {{"kind", "open"}, {"paths", paths}});
}

int handle_launch(ShellState& state, GApplicationCommandLine* cl) {
  int argc = 0;
  char** argv = g_application_command_line_get_arguments(cl, &argc);
  std::vector<std::string> args;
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
      print_err(cl, program + ": " + arg + ": only files and file:// addresses can be added\n");
      status = launch.mode == LaunchMode::Upload ? 2 : 1;
    }
  }
  present(state);
  if (launch.mode == LaunchMode::Window) {
    if (!paths.empty()) send_request(state, {{"kind", "open"}, {"paths", paths}});
    return status;
  }
  if (status != 0) return status;
  const std::string id = std::to_string(state.next_request++);
  json request = {{"kind", "upload"}, {"request", id}, {"paths", paths}};
  if (launch.format) request["format"] = *launch.format;
  if (launch.size) request["size"] = *launch.size;
  // The launch waits for its answer as long as we hold its command line.
  state.command_uploads.emplace(id, retain(cl));
  send_request(state, request);
  return -1;
}

void end_command_uploads(ShellState& state) {
  for (auto& [id, cl] : state.command_uploads) {
    print_err(cl.get(), std::string(kProgram) + ": the window was closed before the uploads ended\n");
    g_application_command_line_set_exit_status(cl.get(), 1);
  }
  state.command_uploads.clear();
}

void add_launch_operations(Operations& ops) {
  // What other launches asked for before the page listened; later ones come as event `app-request`.
  ops.emplace_back("app:take_requests", [](ShellState& s, calls::CallArgs&, Respond respond) {
    std::string list = "[";
    for (const std::string& r : s.requests) list += (list.size() > 1 ? "," : "") + r;
    s.requests.clear();
    if (s.screenshot_portal) {
      list += std::string(list.size() > 1 ? "," : "") +
              to_json_text({{"kind", "screenshot-portal"}, {"available", *s.screenshot_portal}});
    }
    s.page_takes_requests = true;
    respond(calls::Reply::success(list + "]"));
  });

  // The outcome of a command-line upload: its lines to the launch's standard output, its failures to
  // standard error, and the launch ends with 0 (all uploaded) or 1.
  ops.emplace_back("app:finish_upload", [](ShellState& s, calls::CallArgs& args, Respond respond) {
    auto& a = std::get<calls::UploadDoneArgs>(args);
    auto it = s.command_uploads.find(a.request);
    if (it == s.command_uploads.end())
      return respond(calls::Reply::failure("app:finish_upload: no launch waits for request " + a.request));
    GApplicationCommandLine* cl = it->second.get();
    std::string out;
    for (const std::string& line : a.lines) out += line + "\n";
    if (!out.empty()) print_out(cl, out);
    std::string err;
    for (const std::string& line : a.errors) err += line + "\n";
    if (!err.empty()) print_err(cl, err);
    g_application_command_line_set_exit_status(cl, a.errors.empty() ? 0 : 1);
    s.command_uploads.erase(it);
    respond(calls::Reply::success("true"));
  });
}

}  // namespace corvane::shell
