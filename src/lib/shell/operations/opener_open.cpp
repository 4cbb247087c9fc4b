// opener:open: an http, https, mailto or tel address opened by the desktop's default application.
#include <memory>

#include "shell/c_callback.h"
#include "shell/operation.h"
#include "shell/page_security.h"
#include "shell/shell_state.h"

namespace corvane::shell {
namespace {

struct UrlArgs {
  std::string url;
};

bool decode(calls::ArgsDecoder& d, UrlArgs& a) { return d.text("url", a.url); }

}  // namespace

template <>
Result<calls::CallArgs> decode_operation<calls::CallId::opener_open>(const calls::CallEntry& entry,
                                                                     calls::ArgsText args_json) {
  return calls::decode_args(entry, std::move(args_json), decode);
}

template <>
void run_operation<calls::CallId::opener_open>(ShellState& s, calls::CallArgs& args, Respond respond) {
  const std::string& url = calls::args_as<UrlArgs>(args).url;
  if (!is_browser_scheme(url))
    return respond(error_reply("opener:open: only http, https, mailto and tel addresses are opened"));
  // The C callback carries a single pointer, so respond moves to the heap until the launch has
  // finished.
  auto* done = new Respond(std::move(respond));
  g_app_info_launch_default_for_uri_async(
      url.c_str(), nullptr, s.cancellable.get(),
      [](GObject*, GAsyncResult* result, gpointer data) {
        // Takes ownership back first, so the Respond is freed on every way out of the callback.
        std::unique_ptr<Respond> done(static_cast<Respond*>(data));
        GError* raw = nullptr;
        const bool launched = g_app_info_launch_default_for_uri_finish(result, &raw);
        GErrorPtr err(raw);
        // The second function replies with the reason when the first one fails, so the page's
        // promise is still settled.
        guard_callback(
            [&] {
              const char* reason = err && err->message ? err->message : "unknown error";
              (*done)(launched ? json_reply(nullptr)
                               : error_reply(std::string("could not open the address: ") + reason));
            },
            [&](const std::string& reason) { (*done)(error_reply("could not open the address: " + reason)); });
      },
      done);
}

}  // namespace corvane::shell
