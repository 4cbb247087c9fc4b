// clipboard:read: copied files, a copied image saved as a file, or nothing.
#include "shell/operation.h"
#include "shell/shell_state.h"

namespace corvane::shell {

template <>
Result<calls::CallArgs> decode_operation<calls::CallId::clipboard_read>(const calls::CallEntry& entry,
                                                                        calls::ArgsText args_json) {
  return calls::decode_args(entry, std::move(args_json), calls::decode_no_args);
}

template <>
void run_operation<calls::CallId::clipboard_read>(ShellState& s, calls::CallArgs&, Respond respond) {
  read_clipboard(s, std::move(respond));
}

}  // namespace corvane::shell
