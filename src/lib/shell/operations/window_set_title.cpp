// window:set_title: the window's title; the call table refuses it to the page.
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
void run_operation<calls::CallId::window_set_title>(ShellState& s, calls::CallArgs& args, Respond respond) {
  if (!s.window) return respond(error_reply("window:set_title is not available"));
  gtk_window_set_title(s.window, calls::args_as<TitleArgs>(args).title.c_str());
  respond(json_reply(nullptr));
}

}  // namespace corvane::shell
