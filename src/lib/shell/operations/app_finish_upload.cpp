// app:finish_upload: the outcome of a command-line upload. Its lines go to the launch's standard
// output, its failures ("PATH: error text") to standard error, and the launch ends with 0 (all
// uploaded) or 1.
#include "shell/operation.h"
#include "shell/shell_state.h"

namespace corvane::shell {
namespace {

struct UploadDoneArgs {
  std::string request;
  std::vector<std::string> lines;
  std::vector<std::string> errors;
};

bool decode(calls::ArgsDecoder& d, UploadDoneArgs& a) {
  return d.text("request", a.request) && d.text_array("lines", a.lines) && d.text_array("errors", a.errors);
}

}  // namespace

template <>
Result<calls::CallArgs> decode_operation<calls::CallId::app_finish_upload>(const calls::CallEntry& entry,
                                                                           calls::ArgsText args_json) {
  return calls::decode_args(entry, std::move(args_json), decode);
}

template <>
void run_operation<calls::CallId::app_finish_upload>(ShellState& s, calls::CallArgs& args, Respond respond) {
  auto& a = calls::args_as<UploadDoneArgs>(args);
  auto it = s.command_uploads.find(a.request);
  if (it == s.command_uploads.end())
    return respond(calls::Reply::failure("app:finish_upload: no launch waits for request " + a.request));
  GApplicationCommandLine* cl = it->second.get();
  std::string out;
  for (const std::string& line : a.lines) out += line + "\n";
  if (!out.empty()) print_to_launch(cl, out, false);
  std::string err;
  for (const std::string& line : a.errors) err += line + "\n";
  if (!err.empty()) print_to_launch(cl, err, true);
  g_application_command_line_set_exit_status(cl, a.errors.empty() ? 0 : 1);
  s.command_uploads.erase(it);
  respond(calls::Reply::success("true"));
}

}  // namespace corvane::shell
