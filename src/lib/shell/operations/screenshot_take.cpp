// screenshot:take: an interactive screenshot through the desktop's portal, kept in the pasted folder;
// the kept file's path, or null when the user cancelled it.
#include "shell/operation.h"
#include "shell/shell_state.h"

namespace corvane::shell {

template <>
Result<calls::CallArgs> decode_operation<calls::CallId::screenshot_take>(const calls::CallEntry& entry,
                                                                         calls::ArgsText args_json) {
  return calls::decode_args(entry, std::move(args_json), calls::decode_no_args);
}

template <>
void run_operation<calls::CallId::screenshot_take>(ShellState& s, calls::CallArgs&, Respond respond) {
  take_screenshot(s, std::move(respond));
}

}  // namespace corvane::shell
