// app:take_requests: what other launches asked for before the page listened (files, uploads, a
// screenshot), and whether a screenshot portal answers; later ones come as event `app-request`.
#include "shell/operation.h"
#include "shell/shell_state.h"

namespace corvane::shell {

template <>
Result<calls::CallArgs> decode_operation<calls::CallId::app_take_requests>(const calls::CallEntry& entry,
                                                                           calls::ArgsText args_json) {
  return calls::decode_args(entry, std::move(args_json), calls::decode_no_args);
}

template <>
void run_operation<calls::CallId::app_take_requests>(ShellState& s, calls::CallArgs&, Respond respond) {
  std::string list = "[";
  for (const std::string& r : s.requests) list += (list.size() > 1 ? "," : "") + r;
  s.requests.clear();
  if (s.screenshot_portal) {
    list += std::string(list.size() > 1 ? "," : "") +
            to_json_text({{"kind", "screenshot-portal"}, {"available", *s.screenshot_portal}});
  }
  s.page_takes_requests = true;
  respond(calls::Reply::success(list + "]"));
}

}  // namespace corvane::shell
