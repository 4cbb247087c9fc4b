// dialog:save: a path chosen in the desktop's save dialog.
#include "shell/operation.h"
#include "shell/operations/file_filters.h"
#include "shell/shell_state.h"

namespace corvane::shell {
namespace {

// The page's key is defaultPath, the field it fills default_path. A failed argument ends the
// reading there.
bool decode(calls::ArgsDecoder& d, SaveOptions& a) {
  return decode_filters(d, "filters", a.filters) && calls::optional_text_or(d, "defaultPath", a.default_path) &&
         calls::optional_text_or(d, "title", a.title);
}

}  // namespace

template <>
Result<calls::CallArgs> decode_operation<calls::CallId::dialog_save>(const calls::CallEntry& entry,
                                                                     calls::ArgsText args_json) {
  return calls::decode_args(entry, std::move(args_json), decode);
}

template <>
void run_operation<calls::CallId::dialog_save>(ShellState& s, calls::CallArgs& args, Respond respond) {
  // args_as must name the type that `decode` fills; changing one means changing the other.
  show_save_dialog(s.window, calls::args_as<SaveOptions>(args),
                   [respond = std::move(respond)](std::optional<std::string> path) {
                     // Without a path the reply is a success holding null. Both branches are made
                     // json because the conditional needs one common type.
                     respond(json_reply(path ? nlohmann::json(*path) : nlohmann::json(nullptr)));
                   });
}

}  // namespace corvane::shell
