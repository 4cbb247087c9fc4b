// app:set_close_guard: the question asked before the window closes, or none.
#include "shell/operation.h"
#include "shell/shell_state.h"

namespace corvane::shell {
namespace {

// No message: the guard is cleared.
struct CloseGuardArgs {
  std::optional<std::string> message;
  std::string quit;
  std::string cancel;
};

// null, {} or {message: null} clear the guard; a message needs both button texts.
bool decode(calls::ArgsDecoder& d, CloseGuardArgs& a) {
  if (!d.optional_text("message", a.message)) return false;
  return !a.message || (d.text("quit", a.quit) && d.text("cancel", a.cancel));
}

}  // namespace

template <>
Result<calls::CallArgs> decode_operation<calls::CallId::app_set_close_guard>(const calls::CallEntry& entry,
                                                                             calls::ArgsText args_json) {
  return calls::decode_args(entry, std::move(args_json), decode);
}

template <>
void run_operation<calls::CallId::app_set_close_guard>(ShellState& s, calls::CallArgs& args, Respond respond) {
  auto& a = calls::args_as<CloseGuardArgs>(args);
  if (a.message) {
    s.close_guard = CloseGuard{std::move(*a.message), std::move(a.quit), std::move(a.cancel)};
  } else {
    s.close_guard.reset();
  }
  respond(json_reply(nullptr));
}

}  // namespace corvane::shell
