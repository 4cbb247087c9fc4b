// keystore:get: the secret kept under a name, or null.
#include "shell/keystore.h"
#include "shell/operation.h"
#include "shell/operations/key_name.h"
#include "shell/shell_state.h"

namespace corvane::shell {

// Decodes into a KeyName, the same type run_operation has to name in args_as.
template <>
Result<calls::CallArgs> decode_operation<calls::CallId::keystore_get>(const calls::CallEntry& entry,
                                                                      calls::ArgsText args_json) {
  return calls::decode_args(entry, std::move(args_json), decode_key_name);
}

template <>
void run_operation<calls::CallId::keystore_get>(ShellState& s, calls::CallArgs& args, Respond respond) {
  // The callback owns respond and captures neither s nor args, so it does not depend on their
  // lifetime.
  keystore_get(calls::args_as<KeyName>(args).name, s.cancellable.get(),
               [respond = std::move(respond)](KeystoreLookup found) {
                 if (!found) return respond(calls::Reply::failure(std::move(found).error()));
                 // A lookup that worked may still hold no secret: the inner optional is then empty
                 // and the page gets null, not an error.
                 respond(json_reply(*found ? nlohmann::json(**found) : nlohmann::json(nullptr)));
               });
}

}  // namespace corvane::shell
