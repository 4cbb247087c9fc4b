// The shell's run: the GTK application, window `main`, its web view with the
// asset scheme, the bridge's message handler, the navigation policy and (in
// test builds) WebDriver automation.
#include "shell/shell.h"

#include <glib/gstdio.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "calls/call_message.h"
#include "shell/c_callback.h"
#include "shell/page_scripts.h"
#include "shell/page_security.h"
#include "shell/pasted_files.h"
#include "shell/permissions.h"
#include "shell/shell_state.h"
#include "text/utf8.h"

namespace corvane::shell {

std::string to_json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

ShellState::~ShellState() {
  if (cancellable) g_cancellable_cancel(cancellable.get());
  for (auto& [id, call] : pending) {
    // The page is gone with the window; release without answering.
    if (call.reply) webkit_script_message_reply_unref(call.reply);
  }
}

void ShellState::answer(std::uint64_t call, calls::Reply a) {
  auto it = pending.find(call);
  if (it == pending.end()) return;
  PendingCall p = std::move(it->second);
  pending.erase(it);
  if (!p.ticket.empty()) return deliver_by_ticket(*this, p.ticket, std::move(a));
  // From bytes of known length: a third of the time and two thirds of the memory of the C-string
  // constructor, and a NUL in an error text stays in it.
  auto js_string = [&](const std::string& text) {
    GBytes* bytes = g_bytes_new_static(text.data(), text.size());
    JSCValue* value = jsc_value_new_string_from_bytes(reply_context.get(), bytes);
    g_bytes_unref(bytes);
    return value;
  };
  GObjectPtr<JSCValue> value;
  if (a.ok && a.json.size() > kLargeAnswerBytes) {
    // A large answer is fetched by the page through the asset scheme: in a script message's reply
    // WebKit would hold it three more times in this process.
    const std::string ticket = keep_answer(*this, std::move(a));
    value = adopt(jsc_value_new_object(reply_context.get(), nullptr, nullptr));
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
    value = adopt(jsc_value_new_object(reply_context.get(), nullptr, nullptr));
    auto error = adopt(js_string(text::repair_utf8(a.error)));
    jsc_value_object_set_property(value.get(), "err", error.get());
  }
  webkit_script_message_reply_return_value(p.reply, value.get());
  webkit_script_message_reply_unref(p.reply);
}

void ShellState::emit(const std::string& event, const nlohmann::json& payload) {
  emit_text(event, to_json_text(payload));
}

void ShellState::emit_text(const std::string& event, const std::string& payload_json) {
  emit_all("[[" + to_json_text(event) + "," + payload_json + "]]");
}

void ShellState::emit_all(const std::string& events_json) {
  if (!view) return;
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "events", g_variant_new_string(events_json.c_str()));
  static const std::string body = "var emit = window." + std::string(kEmitFunctionName) +
                                  "; if (typeof emit !== 'function') return; var list = JSON.parse(events);"
                                  " for (var i = 0; i < list.length; i++) emit(list[i][0], list[i][1]);";
  webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, g_variant_builder_end(&args), nullptr, nullptr,
                                                 nullptr, nullptr, nullptr);
}

// Events made while the main loop was busy, sent as one page call: one call per event was most
// of the window's own work in a large batch of uploads.
struct PostedEvents {
  std::shared_ptr<EventRelay> relay;
  std::uint64_t answers_before;
  std::string json;  // `[[event, payload], ...` without its closing bracket
};

// The running shell, as the event sink reaches it. `state` is read and written on the UI thread
// only; `open` is the batch still waiting for the main loop, shared with the threads that post.
struct EventRelay {
  std::weak_ptr<ShellState> state;
  std::mutex mutex;
  PostedEvents* open = nullptr;
};

namespace {

constexpr std::chrono::hours kPastedLifetime{24};

// Answers posted so far: an event made after an answer is not sent in a batch queued before it.
std::atomic<std::uint64_t> answers_posted{0};

void post_event(const std::shared_ptr<EventRelay>& relay, std::string_view event, const std::string& payload) {
  std::string entry = "[" + to_json_text(std::string(event)) + "," + (payload.empty() ? "null" : payload) + "]";
  std::lock_guard lock(relay->mutex);
  const std::uint64_t answers = answers_posted.load();
  if (relay->open && relay->open->answers_before == answers) {
    relay->open->json += ',';
    relay->open->json += entry;
    return;
  }
  auto* posted = new PostedEvents{relay, answers, "[" + std::move(entry)};
  relay->open = posted;
  // The same queue and priority as the answers, so an upload's last report comes before its answer.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        auto* posted = static_cast<PostedEvents*>(p);
        {
          std::lock_guard lock(posted->relay->mutex);
          if (posted->relay->open == posted) posted->relay->open = nullptr;
        }
        posted->json += ']';
        guard_callback([&] {
          if (auto s = posted->relay->state.lock()) s->emit_all(posted->json);
        });
        return G_SOURCE_REMOVE;
      },
      posted,
      [](gpointer p) {
        // A batch dropped unsent (its loop gone) takes no more events.
        auto* posted = static_cast<PostedEvents*>(p);
        {
          std::lock_guard lock(posted->relay->mutex);
          if (posted->relay->open == posted) posted->relay->open = nullptr;
        }
        delete posted;
      });
}

void answer_close_question(GtkDialog* dialog, int response, gpointer data) {
  guard_callback([&] {
    auto& s = *static_cast<std::weak_ptr<ShellState>*>(data);
    auto state = s.lock();
    gtk_window_destroy(GTK_WINDOW(dialog));
    if (!state) return;
    state->close_question = nullptr;
    if (response != GTK_RESPONSE_ACCEPT || !state->window) return;
    // Quit: the window goes, and with it the loop; the engine then ends every upload in order.
    state->close_guard.reset();
    gtk_window_destroy(state->window);
  });
}

void ask_before_closing(ShellState& s) {
  if (s.close_question) return gtk_window_present(s.close_question);
  const CloseGuard& g = *s.close_guard;
  GtkWidget* dialog =
      gtk_message_dialog_new(s.window, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", g.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), s.description->identity.product_name.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), g.cancel.c_str(), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), g.quit.c_str(), GTK_RESPONSE_ACCEPT);
  // Enter keeps the uploads running: quitting takes a deliberate choice.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(answer_close_question), new std::weak_ptr<ShellState>(s.weak_from_this()),
      [](gpointer p, GClosure*) { delete static_cast<std::weak_ptr<ShellState>*>(p); }, GConnectFlags(0));
  s.close_question = GTK_WINDOW(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
}

gboolean close_request_cb(GtkWindow*, gpointer data) {
  gboolean keep = FALSE;
  guard_callback([&] {
    auto& s = *static_cast<ShellState*>(data);
    if (!s.close_guard) return;
    ask_before_closing(s);
    keep = TRUE;
  });
  return keep;
}

void remove_stale_in_thread(GTask*, gpointer, gpointer data, GCancellable*) {
  remove_stale_pasted(*static_cast<std::string*>(data), kPastedLifetime, std::time(nullptr));
}

// Pasted images whose task was never cleared (the app ended first) go after a day, off the UI thread.
void sweep_pasted(const std::string& folder) {
  GTask* task = g_task_new(nullptr, nullptr, nullptr, nullptr);
  g_task_set_task_data(task, new std::string(folder), [](gpointer p) { delete static_cast<std::string*>(p); });
  g_task_run_in_thread(task, remove_stale_in_thread);
  g_object_unref(task);
}

// A completion that may arrive on any thread, carried into the main loop.
struct PostedAnswer {
  std::weak_ptr<ShellState> state;
  std::uint64_t call;
  calls::Reply answer;
};

void post_answer(std::weak_ptr<ShellState> state, std::uint64_t call, calls::Reply a) {
  auto* posted = new PostedAnswer{std::move(state), call, std::move(a)};
  // Before the answer is queued: events made from now on go in a batch queued after it.
  answers_posted.fetch_add(1);
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        auto* posted = static_cast<PostedAnswer*>(p);
        guard_callback([&] {
          if (auto s = posted->state.lock()) s->answer(posted->call, std::move(posted->answer));
        });
        return G_SOURCE_REMOVE;
      },
      posted, [](gpointer p) { delete static_cast<PostedAnswer*>(p); });
}

void handle_message(ShellState& state, std::uint64_t call, JSCValue* value, WebKitScriptMessageReply* reply,
                    bool& registered) {
  PendingCall& pending = state.pending[call];
  pending.reply = webkit_script_message_reply_ref(reply);
  registered = true;

  if (!jsc_value_is_string(value)) return state.answer(call, calls::Reply::failure("malformed bridge message"));
  char* raw = jsc_value_to_string(value);
  if (!raw) return state.answer(call, calls::Reply::failure("malformed bridge message"));
  run_page_message(state, call, raw, std::strlen(raw));
}

gboolean message_cb(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto& state = *static_cast<ShellState*>(data);
  const std::uint64_t call = state.next_call++;
  bool registered = false;
  guard_callback([&] { handle_message(state, call, value, reply, registered); },
                 [&](const std::string& reason) {
                   const std::string text = "the call failed: " + reason;
                   // Once registered, the reply is answered through the pending call (at most once).
                   if (registered)
                     state.answer(call, calls::Reply::failure(text));
                   else
                     webkit_script_message_reply_return_error_message(reply, text.c_str());
                 });
  return TRUE;
}

void open_in_browser(const char* uri) {
  g_app_info_launch_default_for_uri_async(uri, nullptr, nullptr, nullptr, nullptr);
}

gboolean decide_policy(ShellState& state, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  const std::string target = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // Never a second web view: the address goes to the browser or nowhere.
    if (state.opener && is_browser_scheme(target)) open_in_browser(target.c_str());
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (is_own_origin(target) || target == "about:blank") return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean decide_policy_cb(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  gboolean handled = FALSE;
  // A decision that could not be made is a navigation refused.
  guard_callback([&] { handled = decide_policy(*static_cast<ShellState*>(data), decision, type); },
                 [&](const std::string&) {
                   webkit_policy_decision_ignore(decision);
                   handled = TRUE;
                 });
  return handled;
}

WebKitWebView* create_view_for_automation_cb(WebKitAutomationSession*, gpointer data) {
  return static_cast<ShellState*>(data)->view;
}

void automation_started_cb(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto& state = *static_cast<ShellState*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, state.description->identity.product_name.c_str());
  // WebDriver reports the application's own version, the one the build gives.
  unsigned major = 0, minor = 0, micro = 0;
  std::sscanf(state.description->identity.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, static_cast<guint64>(major), static_cast<guint64>(minor),
                                      static_cast<guint64>(micro));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(create_view_for_automation_cb), data);
}

// Ctrl+Q and Ctrl+W close the window (through the close question), also while typing in the page:
// caught before the view sees them.
void add_close_keys(ShellState& state) {
  GtkEventController* keys = gtk_event_controller_key_new();
  gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
  g_signal_connect(keys, "key-pressed",
                   G_CALLBACK(+[](GtkEventControllerKey*, guint keyval, guint, GdkModifierType mods, gpointer data) {
                     const auto held = mods & (GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_ALT_MASK | GDK_SUPER_MASK);
                     const guint key = gdk_keyval_to_lower(keyval);
                     if (held != GDK_CONTROL_MASK || (key != GDK_KEY_q && key != GDK_KEY_w)) return gboolean(FALSE);
                     auto& s = *static_cast<ShellState*>(data);
                     if (s.window) gtk_window_close(s.window);
                     return gboolean(TRUE);
                   }),
                   &state);
  gtk_widget_add_controller(GTK_WIDGET(state.window), keys);
}

std::string app_dir(const char* base, const std::string& id) {
  GCharPtr dir(g_build_filename(base, id.c_str(), nullptr));
  return dir.get();
}

void build_window(ShellState& state) {
  const Description& d = *state.description;
  const WindowDescription& w = d.window;

  state.context = adopt(webkit_web_context_new());
  state.reply_context = adopt(jsc_context_new());
  register_asset_scheme(state.context.get(), d, state.weak_from_this());
  if (state.automation) {
    webkit_web_context_set_automation_allowed(state.context.get(), TRUE);
    g_signal_connect(state.context.get(), "automation-started", G_CALLBACK(automation_started_cb), &state);
  }

  // Persistent website data under the user's data dir, so local storage outlives the process.
  if (w.private_browsing) {
    state.session = adopt(webkit_network_session_new_ephemeral());
  } else {
    const std::string data = app_dir(g_get_user_data_dir(), d.identity.identifier);
    const std::string cache = app_dir(g_get_user_cache_dir(), d.identity.identifier);
    state.session = adopt(webkit_network_session_new(data.c_str(), cache.c_str()));
  }

  state.content_manager = adopt(webkit_user_content_manager_new());
  WebKitUserContentManager* ucm = state.content_manager.get();
  const std::string handler(kBridgeHandlerName);
  g_signal_connect(ucm, ("script-message-with-reply-received::" + handler).c_str(), G_CALLBACK(message_cb), &state);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, handler.c_str(), nullptr);
  std::vector<std::string> scripts = d.scripts;
  if (state.opener && state.intercept_links) scripts.emplace_back(link_interception_script());
  for (const std::string& source : scripts) {
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
  }
  if (state.automation && !g_getenv("WEBKIT_INSPECTOR_SERVER")) {
    // Test builds only. A view driven by WebDriver always gets WebKit's ephemeral automation
    // session, so what must persist is checked by a probe script in an undriven start instead.
    const char* probe = g_getenv("CORVANE_TEST_PROBE_SCRIPT");
    if (probe && *probe) {
      WebKitUserScript* script = webkit_user_script_new(probe, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
      webkit_user_content_manager_add_script(ucm, script);
      webkit_user_script_unref(script);
    }
  }

  // Before the view exists, so the page's first style already sees the system's scheme.
  state.appearance = std::make_unique<Appearance>(g_application_get_dbus_connection(G_APPLICATION(state.app)));

  // WebKitWebDriver starts the app with the inspector server address in its environment.
  const bool driven = state.automation && g_getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // The copy at the end of a batch comes with no click; only the page's own scripts run here.
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  // Tables and forms, no 3D or video: composited layers only cost, and with a software GL they
  // were most of a large batch's work.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  GObject* view = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", state.context.get(), "network-session",
                                        state.session.get(), "user-content-manager", ucm, "settings", settings,
                                        "is-controlled-by-automation", driven ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  state.view = WEBKIT_WEB_VIEW(view);
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy_cb), &state);
  if (state.automation) {
    // WebDriver ends a session by closing its browsing context; a probe script closes with window.close().
    // Either goes through the window's close request, so the close guard asks first.
    g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                       auto& s = *static_cast<ShellState*>(data);
                       if (s.window) gtk_window_close(s.window);
                     }),
                     &state);
  }
  if (w.file_drop) add_drop_target(state);

  GtkWidget* window = gtk_application_window_new(state.app);
  state.window = GTK_WINDOW(window);
  gtk_window_set_title(state.window, w.title.c_str());
  restore_window_state(state, w.width, w.height);
  gtk_window_set_resizable(state.window, w.resizable);
  gtk_window_set_decorated(state.window, w.decorated);
  state.icon_name = install_window_icon(d);
  if (!state.icon_name.empty()) gtk_window_set_icon_name(state.window, state.icon_name.c_str());
  g_signal_connect(window, "close-request", G_CALLBACK(close_request_cb), &state);
  gtk_window_set_child(state.window, GTK_WIDGET(view));
  // The page is the window's only content: focus that Tab moves off it comes straight back.
  g_signal_connect(
      window, "notify::focus-widget", G_CALLBACK(+[](GObject* win, GParamSpec*, gpointer data) {
        guard_callback([&] {
          auto& s = *static_cast<ShellState*>(data);
          GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(win));
          if (!s.view || gtk_widget_in_destruction(GTK_WIDGET(win)) || !gtk_widget_get_mapped(GTK_WIDGET(win))) return;
          if (!focus || focus == GTK_WIDGET(win)) gtk_widget_grab_focus(GTK_WIDGET(s.view));
        });
      }),
      &state);
  add_close_keys(state);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto& s = *static_cast<ShellState*>(data);
                     guard_callback([&] {
                       save_window_state(s);
                       end_command_uploads(s);
                     });
                     if (s.cancellable) g_cancellable_cancel(s.cancellable.get());
                     s.window = nullptr;
                     s.view = nullptr;
                   }),
                   &state);

  // A page loaded anew listens again: requests wait for it to take them.
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event == WEBKIT_LOAD_STARTED) static_cast<ShellState*>(data)->page_takes_requests = false;
                   }),
                   &state);

  webkit_web_view_load_uri(state.view, asset_uri(w.page).c_str());
  probe_screenshot_portal(state);
  gtk_window_present(state.window);
  gtk_widget_grab_focus(GTK_WIDGET(view));
}

}  // namespace

Builder& Builder::register_opener(bool intercept_links) {
  opener_ = true;
  intercept_links_ = intercept_links;
  return *this;
}

Builder& Builder::register_dialogs() {
  dialogs_ = true;
  return *this;
}

Builder& Builder::set_command_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

Builder& Builder::set_preview_handler(PreviewHandler handler) {
  previews_ = std::move(handler);
  return *this;
}

Builder& Builder::allow_automation() {
  automation_ = true;
  return *this;
}

Builder& Builder::on_primary(std::function<void()> start) {
  on_primary_ = std::move(start);
  return *this;
}

calls::EventFn Builder::event_sink() {
  if (!relay_) relay_ = std::make_shared<EventRelay>();
  return [relay = relay_](std::string_view event, const std::string& payload) { post_event(relay, event, payload); };
}

std::optional<std::string> Builder::run(const Description& description, int argc, char** argv, int& exit_status) {
  const char* x11 = g_getenv("DISPLAY");
  const char* wayland = g_getenv("WAYLAND_DISPLAY");
  if ((!x11 || !*x11) && (!wayland || !*wayland))
    return std::string("no display: neither DISPLAY nor WAYLAND_DISPLAY is set; ") + description.identity.product_name +
           " needs a graphical session";
  g_set_prgname(description.identity.identifier.c_str());
  g_set_application_name(description.identity.product_name.c_str());
  if (!gtk_init_check()) return std::string("cannot open the display (DISPLAY or WAYLAND_DISPLAY is not reachable)");

  auto state = std::make_shared<ShellState>();
  state->description = &description;
  state->opener = opener_;
  state->intercept_links = intercept_links_;
  state->dialogs = dialogs_;
  state->automation = automation_;
  if (automation_) {
    // Test builds only: how long a large call may wait for its next piece, and a kept answer for its fetch.
    const char* forget = g_getenv("CORVANE_TEST_FORGET_AFTER_MS");
    if (forget && *forget) state->forget_after_ms = static_cast<guint>(g_ascii_strtoull(forget, nullptr, 10));
  }
  state->command_handler = handler_;
  state->preview_handler = previews_;
  state->cancellable = adopt(g_cancellable_new());
  state->pasted_dir = pasted_folder(g_get_user_cache_dir());
  sweep_pasted(state->pasted_dir);
  if (!relay_) relay_ = std::make_shared<EventRelay>();
  relay_->state = state;

  // One instance per session: a later launch hands its arguments and files to this one over D-Bus.
  auto app =
      adopt(gtk_application_new(description.identity.identifier.c_str(),
                                GApplicationFlags(G_APPLICATION_HANDLES_OPEN | G_APPLICATION_HANDLES_COMMAND_LINE)));
  state->app = app.get();
  struct Primary {
    std::function<void()> start;
    std::string* failure;
  };
  std::string startup_failure;
  Primary primary{on_primary_, &startup_failure};
  g_signal_connect(app.get(), "startup", G_CALLBACK(+[](GApplication* app, gpointer data) {
                     auto* p = static_cast<Primary*>(data);
                     if (!p->start) return;
                     guard_callback([&] { p->start(); },
                                    [&](const std::string& reason) {
                                      *p->failure = "the application could not start: " + reason;
                                      g_application_quit(app);
                                    });
                   }),
                   &primary);
  g_signal_connect(app.get(), "command-line",
                   G_CALLBACK(+[](GApplication*, GApplicationCommandLine* cl, gpointer data) {
                     int status = 1;
                     guard_callback([&] {
                       const int handled = handle_launch(*static_cast<ShellState*>(data), cl);
                       // A launch that waits (an upload, a screenshot) gets its status when it is answered.
                       status = handled < 0 ? 0 : handled;
                     });
                     return status;
                   }),
                   state.get());
  g_signal_connect(app.get(), "open", G_CALLBACK(+[](GApplication*, GFile** files, gint count, gchar*, gpointer data) {
                     guard_callback([&] { open_files(*static_cast<ShellState*>(data), files, count); });
                   }),
                   state.get());
  std::string failure;
  struct Activation {
    ShellState* state;
    std::string* failure;
  } activation{state.get(), &failure};
  g_signal_connect(app.get(), "activate", G_CALLBACK(+[](GApplication*, gpointer data) {
                     auto* a = static_cast<Activation*>(data);
                     // One window, whatever asks for activation again: it comes to the front.
                     if (a->state->window) return gtk_window_present(a->state->window);
                     guard_callback(
                         [&] {
                           build_window(*a->state);
                           if (!a->state->window || !a->state->view)
                             *a->failure = "the window or web view could not be created";
                         },
                         [&](const std::string& reason) {
                           *a->failure = "the window could not be built: " + reason;
                           g_application_quit(G_APPLICATION(a->state->app));
                         });
                   }),
                   &activation);
  // A notification's click brings the window to the front.
  auto present = adopt(g_simple_action_new("present-window", nullptr));
  g_signal_connect(present.get(), "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
                     auto* s = static_cast<ShellState*>(data);
                     if (s->window) gtk_window_present(s->window);
                   }),
                   state.get());
  g_action_map_add_action(G_ACTION_MAP(app.get()), G_ACTION(present.get()));
  exit_status = g_application_run(G_APPLICATION(app.get()), argc, argv);
  relay_->state.reset();
  state->app = nullptr;
  if (!startup_failure.empty()) return startup_failure;
  if (!failure.empty()) return failure;
  return std::nullopt;
}

namespace {

// The operations whose answers hand local files to the page.
bool hands_over_files(calls::CallId id) {
  return id == calls::CallId::dialog_open || id == calls::CallId::clipboard_read ||
         id == calls::CallId::screenshot_take;
}

}  // namespace

void run_page_message(ShellState& state, std::uint64_t call, char* text, std::size_t size) {
  GCharPtr raw(text);
  auto refuse = [&](std::string error) { state.answer(call, calls::Reply::failure(std::move(error))); };
  // Only the name is read here; the arguments' one reading is the call table's.
  const std::optional<calls::PageMessage> message = calls::split_page_message(std::string_view(raw.get(), size));
  if (!message) return refuse("malformed bridge message");
  // The arguments are read where they arrived, and freed once decoded.
  calls::ArgsText args = message->args_size == 0
                             ? calls::ArgsText("{}")
                             : calls::ArgsText::adopt(raw.release(), g_free, message->args_begin, message->args_size);
  const std::string& name = message->name;

  const RouteDecision route = route_call(state.description->permissions, name);
  switch (route.route) {
    case Route::Refused:
      refuse(route.error);
      break;
    case Route::Command:
      if (!state.command_handler) {
        refuse("command " + name + " not found");
        break;
      }
      state.command_handler(name, std::move(args), [weak = state.weak_from_this(), call](calls::Reply a) {
        post_answer(weak, call, std::move(a));
      });
      break;
    case Route::Operation: {
      // Operations take small arguments: they are read here, on the UI thread.
      Result<calls::CallArgs> decoded = decode_operation(*route.entry, std::move(args));
      if (!decoded) return state.answer(call, calls::Reply::failure(std::move(decoded).error()));
      std::weak_ptr<ShellState> weak = state.weak_from_this();
      const bool gives_files = hands_over_files(route.entry->id);
      run_operation(*route.entry, state, *decoded, [weak, call, gives_files](calls::Reply a) {
        auto s = weak.lock();
        if (!s) return;
        if (gives_files && a.ok) give_paths(*s, nlohmann::json::parse(a.json, nullptr, false));
        s->answer(call, std::move(a));
      });
      break;
    }
  }
}

}  // namespace corvane::shell
