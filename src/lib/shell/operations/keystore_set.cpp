// keystore:set: a secret kept in the desktop's key store under a name.
#include "shell/keystore.h"
#include "shell/operation.h"
#include "shell/shell_state.h"

namespace corvane::shell {
namespace {

struct KeySecretArgs {
  std::string name;
  std::string secret;
};

// The && stops at the first argument that fails, so a is complete only when this returns true.
bool decode(calls::ArgsDecoder& d, KeySecretArgs& a) { return d.text("name", a.name) && d.text("secret", a.secret); }

}  // namespace

template <>
Result<calls::CallArgs> decode_operation<calls::CallId::keystore_set>(const calls::CallEntry& entry,
                                                                      calls::ArgsText args_json) {
  return calls::decode_args(entry, std::move(args_json), decode);
}

template <>
void run_operation<calls::CallId::keystore_set>(ShellState& s, calls::CallArgs& args, Respond respond) {
  // The type must match the one decode fills, since args itself does not name it.
  const auto& a = calls::args_as<KeySecretArgs>(args);
  // The product name goes along with the entry here, while get and remove pass the name alone. The
  // callback captures only respond, not the secret.
  keystore_set(s.description->identity.product_name, a.name, a.secret, s.cancellable.get(),
               [respond = std::move(respond)](Status stored) {
                 // The page learns only that the secret was stored: the reply is null, never the
                 // secret.
                 respond(stored ? json_reply(nullptr) : calls::Reply::failure(std::move(stored).error()));
               });
}

}  // namespace corvane::shell
