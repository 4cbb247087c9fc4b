// keystore:remove: the secret kept under a name forgotten.
#include "shell/keystore.h"
#include "shell/operation.h"
#include "shell/operations/key_name.h"
#include "shell/shell_state.h"

namespace corvane::shell {

// The decoder is the one keystore:get uses, so args holds a KeyName here too and run_operation
// must read it as that type.
template <>
Result<calls::CallArgs> decode_operation<calls::CallId::keystore_remove>(const calls::CallEntry& entry,
                                                                         calls::ArgsText args_json) {
  return calls::decode_args(entry, std::move(args_json), decode_key_name);
}

template <>
void run_operation<calls::CallId::keystore_remove>(ShellState& s, calls::CallArgs& args, Respond respond) {
  keystore_remove(calls::args_as<KeyName>(args).name, s.cancellable.get(),
                  [respond = std::move(respond)](Status removed) {
                    // Success has no value to give, so the page's call ends with null; a failed
                    // Status gives its error to the failure reply.
                    respond(removed ? json_reply(nullptr) : calls::Reply::failure(std::move(removed).error()));
                  });
}

}  // namespace corvane::shell
