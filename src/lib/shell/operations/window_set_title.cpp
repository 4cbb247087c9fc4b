// window:set_title: listed so that the page's call is refused as not allowed rather than unknown;
// the call table never lets it run.
#include "shell/operation.h"
#include "shell/shell_state.h"

namespace corvane::shell {
namespace {

struct TitleArgs {
  std::string title;
};

bool decode(calls::ArgsDecoder& d, TitleArgs& a) { return d.text("title", a.title); }

}  // namespace

template <>
Result<calls::CallArgs> decode_operation<calls::CallId::window_set_title>(const calls::CallEntry& entry,
                                                                          calls::ArgsText args_json) {
  return calls::decode_args(entry, std::move(args_json), decode);
}

template <>
void run_operation<calls::CallId::window_set_title>(ShellState&, calls::CallArgs&, Respond respond) {
  respond(error_reply("window:set_title is not allowed on window main"));
}

}  // namespace corvane::shell
