// dialog:open: files or a folder chosen in the desktop's open dialog.
#include "shell/operation.h"
#include "shell/operations/file_filters.h"
#include "shell/shell_state.h"

namespace corvane::shell {
namespace {

// Reading stops at the first argument that fails, so later ones are not looked at.
bool decode(calls::ArgsDecoder& d, OpenOptions& a) {
  return decode_filters(d, "filters", a.filters) && calls::optional_text_or(d, "title", a.title) &&
         calls::optional_flag(d, "multiple", a.multiple) && calls::optional_flag(d, "directory", a.directory);
}

// One path /a is sent as "/a" when `multiple` is false and as ["/a"] when it is true, so the page
// can rely on the shape it asked for. An empty list becomes null in both cases.
nlohmann::json paths_value(const std::vector<std::string>& paths, bool multiple) {
  if (paths.empty()) return nullptr;
  if (!multiple) return paths.front();
  return paths;
}

}  // namespace

template <>
Result<calls::CallArgs> decode_operation<calls::CallId::dialog_open>(const calls::CallEntry& entry,
                                                                     calls::ArgsText args_json) {
  return calls::decode_args(entry, std::move(args_json), decode);
}

template <>
void run_operation<calls::CallId::dialog_open>(ShellState& s, calls::CallArgs& args, Respond respond) {
  const OpenOptions& options = calls::args_as<OpenOptions>(args);
  // `options` refers into `args`, so the callback takes a copy of the flag instead of relying on
  // them when the dialog answers.
  const bool multiple = options.multiple;
  show_open_dialog(s.window, options, [respond = std::move(respond), multiple](const std::vector<std::string>& paths) {
    respond(json_reply(paths_value(paths, multiple)));
  });
}

}  // namespace corvane::shell
