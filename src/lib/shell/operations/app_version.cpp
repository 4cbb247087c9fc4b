// app:version: the application's version.
#include "shell/operation.h"
#include "shell/shell_state.h"

namespace corvane::shell {

template <>
Result<calls::CallArgs> decode_operation<calls::CallId::app_version>(const calls::CallEntry& entry,
                                                                     calls::ArgsText args_json) {
  return calls::decode_args(entry, std::move(args_json), calls::decode_no_args);
}

// Answers before it returns and needs no window. json_reply turns the version into JSON text, so a
// version 1.2.0 is sent with its quotes, as "1.2.0".
template <>
void run_operation<calls::CallId::app_version>(ShellState& s, calls::CallArgs&, Respond respond) {
  respond(json_reply(s.description->identity.version));
}

}  // namespace corvane::shell
