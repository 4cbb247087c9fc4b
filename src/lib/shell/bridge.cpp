#include "shell/bridge.h"

#include <cstring>

#include "calls/call_message.h"
#include "shell/c_callback.h"
#include "shell/large_calls.h"
#include "shell/page_scripts.h"
#include "shell/permissions.h"
#include "shell/shell_state.h"
#include "text/utf8.h"

namespace corvane::shell {

std::string to_json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Events made while the main loop was busy, sent as one page call: one call per event was most
// of the window's own work in a large batch of uploads.
struct PostedEvents {
  std::shared_ptr<EventRelay> relay;
  std::uint64_t answers_before;
  std::string json;  // `[[event, payload], ...` without its closing bracket
};

void EventRelay::post(std::string_view event, const std::string& payload) {
  std::string entry = "[" + to_json_text(std::string(event)) + "," + (payload.empty() ? "null" : payload) + "]";
  std::lock_guard lock(mutex_);
  const std::uint64_t answers = answers_posted_.load();
  if (open_ && open_->answers_before == answers) {
    open_->json += ',';
    open_->json += entry;
    return;
  }
  auto* posted = new PostedEvents{shared_from_this(), answers, "[" + std::move(entry)};
  open_ = posted;
  // The same queue and priority as the answers, so an upload's last report comes before its answer.
  // The batch carries its relay, which outlives every shell: nothing owns this source but the loop.
  g_idle_add_full(G_PRIORITY_DEFAULT, send_cb, posted, dropped_cb);
}

void EventRelay::close_batch(PostedEvents* batch) {
  std::lock_guard lock(mutex_);
  if (open_ == batch) open_ = nullptr;
}

gboolean EventRelay::send_cb(gpointer data) {
  auto* posted = static_cast<PostedEvents*>(data);
  posted->relay->close_batch(posted);
  posted->json += ']';
  guard_callback([&] {
    if (auto s = posted->relay->state_.lock()) s->bridge.emit_all(posted->json);
  });
  return G_SOURCE_REMOVE;
}

void EventRelay::dropped_cb(gpointer data) {
  // A batch dropped unsent (its loop gone) takes no more events.
  auto* posted = static_cast<PostedEvents*>(data);
  posted->relay->close_batch(posted);
  delete posted;
}

namespace {

// A completion that may arrive on any thread, carried into the main loop.
struct PostedAnswer {
  std::weak_ptr<ShellState> state;
  std::uint64_t call;
  calls::Reply answer;
};

// The answer holds its shell weakly, so nothing owns this source but the loop.
void post_answer(std::weak_ptr<ShellState> state, EventRelay* relay, std::uint64_t call, calls::Reply a) {
  auto* posted = new PostedAnswer{std::move(state), call, std::move(a)};
  if (relay) relay->answer_posted();
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        auto* posted = static_cast<PostedAnswer*>(p);
        guard_callback([&] {
          if (auto s = posted->state.lock()) s->bridge.answer(posted->call, std::move(posted->answer));
        });
        return G_SOURCE_REMOVE;
      },
      posted, [](gpointer p) { delete static_cast<PostedAnswer*>(p); });
}

// The operations whose answers hand local files to the page.
bool hands_over_files(calls::CallId id) {
  return id == calls::CallId::dialog_open || id == calls::CallId::clipboard_read ||
         id == calls::CallId::screenshot_take;
}

}  // namespace

Bridge::~Bridge() {
  message_.disconnect();
  if (manager_)
    webkit_user_content_manager_unregister_script_message_handler(manager_.get(), handler_name_.c_str(), nullptr);
  for (auto& [id, call] : pending_) {
    // The page is gone with the window; release without answering.
    if (call.reply) webkit_script_message_reply_unref(call.reply);
  }
}

void Bridge::listen(WebKitUserContentManager* manager, const std::string& handler_name) {
  manager_ = retain(manager);
  handler_name_ = handler_name;
  reply_context_ = adopt(jsc_context_new());
  message_ = connect_signal(manager, ("script-message-with-reply-received::" + handler_name).c_str(),
                            G_CALLBACK(message_cb), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, handler_name.c_str(), nullptr);
}

std::uint64_t Bridge::add_ticket_call(std::string ticket) {
  const std::uint64_t call = next_call_++;
  pending_[call].ticket = std::move(ticket);
  return call;
}

void Bridge::answer(std::uint64_t call, calls::Reply a) {
  auto it = pending_.find(call);
  if (it == pending_.end()) return;
  PendingCall p = std::move(it->second);
  pending_.erase(it);
  if (!p.ticket.empty()) return state_.large_calls.deliver(p.ticket, std::move(a));
  // From bytes of known length: a third of the time and two thirds of the memory of the C-string
  // constructor, and a NUL in an error text stays in it.
  auto js_string = [&](const std::string& text) {
    GBytes* bytes = g_bytes_new_static(text.data(), text.size());
    JSCValue* value = jsc_value_new_string_from_bytes(reply_context_.get(), bytes);
    g_bytes_unref(bytes);
    return value;
  };
  GObjectPtr<JSCValue> value;
  if (a.ok && a.json.size() > kLargeAnswerBytes) {
    // A large answer is fetched by the page through the asset scheme: in a script message's reply
    // WebKit would hold it three more times in this process.
    const std::string ticket = state_.large_calls.keep_answer(std::move(a));
    value = adopt(jsc_value_new_object(reply_context_.get(), nullptr, nullptr));
    auto text = adopt(js_string(ticket));
    jsc_value_object_set_property(value.get(), "ticket", text.get());
  } else if (a.ok) {
    // A success is its value's JSON text as it stands: no wrapper, so a large answer is never copied to make room.
    std::string text = std::move(a.json);
    if (text.empty()) text = "null";
    value = adopt(js_string(text));
    // The page's copy exists now; ours goes before WebKit makes the one it sends.
  } else {
    // A failure is an object `{err}`, never a string: no answer's text can pass for one.
    value = adopt(jsc_value_new_object(reply_context_.get(), nullptr, nullptr));
    auto error = adopt(js_string(text::repair_utf8(a.error)));
    jsc_value_object_set_property(value.get(), "err", error.get());
  }
  webkit_script_message_reply_return_value(p.reply, value.get());
  webkit_script_message_reply_unref(p.reply);
}

void Bridge::emit(const std::string& event, const nlohmann::json& payload) { emit_text(event, to_json_text(payload)); }

void Bridge::emit_text(const std::string& event, const std::string& payload_json) {
  emit_all("[[" + to_json_text(event) + "," + payload_json + "]]");
}

void Bridge::emit_all(const std::string& events_json) {
  if (!state_.view) return;
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "events", g_variant_new_string(events_json.c_str()));
  static const std::string body = "var emit = window." + std::string(kEmitFunctionName) +
                                  "; if (typeof emit !== 'function') return; var list = JSON.parse(events);"
                                  " for (var i = 0; i < list.length; i++) emit(list[i][0], list[i][1]);";
  webkit_web_view_call_async_javascript_function(state_.view, body.c_str(), -1, g_variant_builder_end(&args), nullptr,
                                                 nullptr, nullptr, nullptr, nullptr);
}

void Bridge::handle_message(std::uint64_t call, JSCValue* value, WebKitScriptMessageReply* reply, bool& registered) {
  PendingCall& pending = pending_[call];
  pending.reply = webkit_script_message_reply_ref(reply);
  registered = true;

  if (!jsc_value_is_string(value)) return answer(call, calls::Reply::failure("malformed bridge message"));
  char* raw = jsc_value_to_string(value);
  if (!raw) return answer(call, calls::Reply::failure("malformed bridge message"));
  run_page_message(call, raw, std::strlen(raw));
}

gboolean Bridge::message_cb(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                            gpointer self) {
  auto& bridge = *static_cast<Bridge*>(self);
  const std::uint64_t call = bridge.next_call_++;
  bool registered = false;
  guard_callback([&] { bridge.handle_message(call, value, reply, registered); },
                 [&](const std::string& reason) {
                   const std::string text = "the call failed: " + reason;
                   // Once registered, the reply is answered through the pending call (at most once).
                   if (registered)
                     bridge.answer(call, calls::Reply::failure(text));
                   else
                     webkit_script_message_reply_return_error_message(reply, text.c_str());
                 });
  return TRUE;
}

void Bridge::run_page_message(std::uint64_t call, char* text, std::size_t size) {
  GCharPtr raw(text);
  auto refuse = [&](std::string error) { answer(call, calls::Reply::failure(std::move(error))); };
  // Only the name is read here; the arguments' one reading is the call table's.
  const std::optional<calls::PageMessage> message = calls::split_page_message(std::string_view(raw.get(), size));
  if (!message) return refuse("malformed bridge message");
  // The arguments are read where they arrived, and freed once decoded.
  calls::ArgsText args = message->args_size == 0
                             ? calls::ArgsText("{}")
                             : calls::ArgsText::adopt(raw.release(), g_free, message->args_begin, message->args_size);
  const std::string& name = message->name;

  const RouteDecision route = route_call(state_.description->permissions, name);
  switch (route.route) {
    case Route::Refused:
      refuse(route.error);
      break;
    case Route::Command:
      if (!state_.command_handler) {
        refuse("command " + name + " not found");
        break;
      }
      state_.command_handler(name, std::move(args),
                             [weak = state_.weak_from_this(), relay = relay_, call](calls::Reply a) {
                               post_answer(weak, relay.get(), call, std::move(a));
                             });
      break;
    case Route::Operation: {
      // Operations take small arguments: they are read here, on the UI thread.
      Result<calls::CallArgs> decoded = decode_operation(*route.entry, std::move(args));
      if (!decoded) return answer(call, calls::Reply::failure(std::move(decoded).error()));
      std::weak_ptr<ShellState> weak = state_.weak_from_this();
      const bool gives_files = hands_over_files(route.entry->id);
      run_operation(*route.entry, state_, *decoded, [weak, call, gives_files](calls::Reply a) {
        auto s = weak.lock();
        if (!s) return;
        if (gives_files && a.ok) give_paths(*s, nlohmann::json::parse(a.json, nullptr, false));
        s->bridge.answer(call, std::move(a));
      });
      break;
    }
  }
}

}  // namespace corvane::shell
