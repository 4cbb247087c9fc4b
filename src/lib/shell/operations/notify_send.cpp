// notify:send: a desktop notification, unless the window is the active one.
#include "shell/operation.h"
#include "shell/shell_state.h"

namespace corvane::shell {
namespace {

struct NotifyArgs {
  std::string title;  // the product name unless given
  std::string body;
};

bool decode(calls::ArgsDecoder& d, NotifyArgs& a) {
  return d.text("body", a.body) && calls::optional_text_or(d, "title", a.title);
}

}  // namespace

template <>
Result<calls::CallArgs> decode_operation<calls::CallId::notify_send>(const calls::CallEntry& entry,
                                                                     calls::ArgsText args_json) {
  return calls::decode_args(entry, std::move(args_json), decode);
}

// True when sent; false when the window is in front, where the page shows the outcome itself.
template <>
void run_operation<calls::CallId::notify_send>(ShellState& s, calls::CallArgs& args, Respond respond) {
  if (s.window && gtk_window_is_active(s.window)) return respond(json_reply(false));
  const auto& a = calls::args_as<NotifyArgs>(args);
  auto notification =
      adopt(g_notification_new(a.title.empty() ? s.description->identity.product_name.c_str() : a.title.c_str()));
  g_notification_set_body(notification.get(), a.body.c_str());
  if (!s.icon_name.empty()) {
    auto icon = adopt(g_themed_icon_new(s.icon_name.c_str()));
    g_notification_set_icon(notification.get(), icon.get());
  }
  g_notification_set_default_action(notification.get(), "app.present-window");
  // One id: a newer batch's notice replaces the older one.
  g_application_send_notification(G_APPLICATION(s.app), "batch-finished", notification.get());
  respond(json_reply(true));
}

}  // namespace corvane::shell
