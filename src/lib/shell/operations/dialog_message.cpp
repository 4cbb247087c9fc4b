// dialog:message: a message box; answers when it is closed.
#include "shell/dialogs.h"
#include "shell/operation.h"
#include "shell/shell_state.h"

namespace corvane::shell {
namespace {

// The message is required, while title and kind may be left out; a missing kind becomes "info".
// Reading stops at the first argument that fails.
bool decode(calls::ArgsDecoder& d, MessageOptions& a) {
  return d.text("message", a.message) && calls::optional_text_or(d, "title", a.title) &&
         calls::optional_text_or(d, "kind", a.kind, "info");
}

}  // namespace

template <>
Result<calls::CallArgs> decode_operation<calls::CallId::dialog_message>(const calls::CallEntry& entry,
                                                                        calls::ArgsText args_json) {
  return calls::decode_args(entry, std::move(args_json), decode);
}

template <>
void run_operation<calls::CallId::dialog_message>(ShellState& s, calls::CallArgs& args, Respond respond) {
  const auto& a = calls::args_as<MessageOptions>(args);
  // `respond` moves into the callback, so this returns while the box is still open. The callback
  // carries no value, and the reply is null whichever way the box was closed.
  show_message_dialog(s.window, a.message, a.title, a.kind,
                      [respond = std::move(respond)]() { respond(json_reply(nullptr)); });
}

}  // namespace corvane::shell
