// clipboard:remove_pasted: a pasted image's file removed once its task is cleared.
#include "shell/operation.h"
#include "shell/pasted_files.h"
#include "shell/shell_state.h"

namespace corvane::shell {
namespace {

// Private to this operation: what `decode` fills here is what the run below reads back through
// args_as, so both must name this type.
struct PathArgs {
  std::string path;
};

bool decode(calls::ArgsDecoder& d, PathArgs& a) { return d.text("path", a.path); }

}  // namespace

template <>
Result<calls::CallArgs> decode_operation<calls::CallId::clipboard_remove_pasted>(const calls::CallEntry& entry,
                                                                                 calls::ArgsText args_json) {
  return calls::decode_args(entry, std::move(args_json), decode);
}

template <>
void run_operation<calls::CallId::clipboard_remove_pasted>(ShellState& s, calls::CallArgs& args, Respond respond) {
  // The page gives only the path; the directory comes from the state.
  auto removed = remove_pasted(s.pasted_dir, calls::args_as<PathArgs>(args).path);
  if (!removed) return respond(calls::Reply::failure(removed.error()));
  // The value may be read only after the error check above. A false is sent as a success, not as a
  // failure.
  respond(json_reply(*removed));
}

}  // namespace corvane::shell
