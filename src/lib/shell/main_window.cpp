#include "shell/main_window.h"

#include <cstdio>
#include <string>

#include "shell/c_callback.h"
#include "shell/navigation_policy.h"
#include "shell/page_scripts.h"
#include "shell/page_security.h"
#include "shell/shell_state.h"

namespace corvane::shell {

namespace {

std::string app_dir(const char* base, const std::string& id) {
  GCharPtr dir(g_build_filename(base, id.c_str(), nullptr));
  return dir.get();
}

void add_user_script(WebKitUserContentManager* manager, const char* source, WebKitUserScriptInjectionTime when) {
  WebKitUserScript* script =
      webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, when, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

}  // namespace

MainWindow::MainWindow(ShellState& state) : state_(state) {
  WebKitWebView* view = make_view();
  make_window(view);
  webkit_web_view_load_uri(state_.view, asset_uri(state_.description->window.page).c_str());
  probe_screenshot_portal(state_);
  gtk_window_present(state_.window);
  gtk_widget_grab_focus(GTK_WIDGET(view));
}

void MainWindow::present() {
  if (state_.window) gtk_window_present(state_.window);
}

WebKitWebView* MainWindow::make_view() {
  const Description& d = *state_.description;
  context_ = adopt(webkit_web_context_new());
  register_asset_scheme(context_.get(), d, state_.weak_from_this());
  if (state_.automation) {
    webkit_web_context_set_automation_allowed(context_.get(), TRUE);
    connections_.push_back(
        connect_signal(context_.get(), "automation-started", G_CALLBACK(automation_started_cb), this));
  }

  // Persistent website data under the user's data dir, so local storage outlives the process.
  if (d.window.private_browsing) {
    session_ = adopt(webkit_network_session_new_ephemeral());
  } else {
    const std::string data = app_dir(g_get_user_data_dir(), d.identity.identifier);
    const std::string cache = app_dir(g_get_user_cache_dir(), d.identity.identifier);
    session_ = adopt(webkit_network_session_new(data.c_str(), cache.c_str()));
  }

  content_manager_ = adopt(webkit_user_content_manager_new());
  WebKitUserContentManager* ucm = content_manager_.get();
  state_.bridge.listen(ucm, std::string(kBridgeHandlerName));
  std::vector<std::string> scripts = d.scripts;
  if (state_.opener && state_.intercept_links) scripts.emplace_back(link_interception_script());
  for (const std::string& source : scripts)
    add_user_script(ucm, source.c_str(), WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START);
  if (state_.automation && !g_getenv("WEBKIT_INSPECTOR_SERVER")) {
    // Test builds only. A view driven by WebDriver always gets WebKit's ephemeral automation
    // session, so what must persist is checked by a probe script in an undriven start instead.
    const char* probe = g_getenv("CORVANE_TEST_PROBE_SCRIPT");
    if (probe && *probe) add_user_script(ucm, probe, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END);
  }

  // Before the view exists, so the page's first style already sees the system's scheme.
  state_.appearance = std::make_unique<Appearance>(g_application_get_dbus_connection(G_APPLICATION(state_.app)));

  // WebKitWebDriver starts the app with the inspector server address in its environment.
  const bool driven = state_.automation && g_getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // The copy at the end of a batch comes with no click; only the page's own scripts run here.
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  // Tables and forms, no 3D or video: composited layers only cost, and with a software GL they
  // were most of a large batch's work.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  GObject* object = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "network-session",
                                          session_.get(), "user-content-manager", ucm, "settings", settings,
                                          "is-controlled-by-automation", driven ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  auto* view = WEBKIT_WEB_VIEW(object);
  state_.view = view;
  connections_.push_back(connect_signal(
      view, "decide-policy",
      G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer self) {
        gboolean handled = FALSE;
        // A decision that could not be made is a navigation refused.
        guard_callback(
            [&] { handled = decide_navigation(static_cast<MainWindow*>(self)->state_.opener, decision, type); },
            [&](const std::string&) {
              webkit_policy_decision_ignore(decision);
              handled = TRUE;
            });
        return handled;
      }),
      this));
  if (state_.automation) {
    // WebDriver ends a session by closing its browsing context; a probe script closes with window.close().
    // Either goes through the window's close request, so the close guard asks first.
    connections_.push_back(connect_signal(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                                            auto& s = static_cast<MainWindow*>(self)->state_;
                                            if (s.window) gtk_window_close(s.window);
                                          }),
                                          this));
  }
  if (d.window.file_drop)
    for (SignalConnection& connection : add_drop_target(state_)) connections_.push_back(std::move(connection));
  // A page loaded anew listens again: requests wait for it to take them.
  connections_.push_back(connect_signal(view, "load-changed",
                                        G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                                          if (event == WEBKIT_LOAD_STARTED)
                                            static_cast<MainWindow*>(self)->state_.page_takes_requests = false;
                                        }),
                                        this));
  return view;
}

void MainWindow::make_window(WebKitWebView* view) {
  const Description& d = *state_.description;
  const WindowDescription& w = d.window;
  GtkWidget* window = gtk_application_window_new(state_.app);
  state_.window = GTK_WINDOW(window);
  gtk_window_set_title(state_.window, w.title.c_str());
  restore_window_state(state_, w.width, w.height);
  gtk_window_set_resizable(state_.window, w.resizable);
  gtk_window_set_decorated(state_.window, w.decorated);
  state_.icon_name = install_window_icon(d);
  if (!state_.icon_name.empty()) gtk_window_set_icon_name(state_.window, state_.icon_name.c_str());
  connections_.push_back(connect_signal(window, "close-request", G_CALLBACK(close_request_cb), this));
  gtk_window_set_child(state_.window, GTK_WIDGET(view));
  // The page is the window's only content: focus that Tab moves off it comes straight back.
  connections_.push_back(connect_signal(
      window, "notify::focus-widget", G_CALLBACK(+[](GObject* win, GParamSpec*, gpointer self) {
        guard_callback([&] {
          auto& s = static_cast<MainWindow*>(self)->state_;
          GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(win));
          if (!s.view || gtk_widget_in_destruction(GTK_WIDGET(win)) || !gtk_widget_get_mapped(GTK_WIDGET(win))) return;
          if (!focus || focus == GTK_WIDGET(win)) gtk_widget_grab_focus(GTK_WIDGET(s.view));
        });
      }),
      this));
  add_close_keys();
  connections_.push_back(connect_signal(window, "destroy", G_CALLBACK(destroy_cb), this));
}

void MainWindow::destroy_cb(GtkWidget*, gpointer self) {
  auto& s = static_cast<MainWindow*>(self)->state_;
  guard_callback([&] {
    save_window_state(s);
    end_command_uploads(s);
  });
  if (s.cancellable) g_cancellable_cancel(s.cancellable.get());
  s.window = nullptr;
  s.view = nullptr;
}

void MainWindow::automation_started_cb(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  auto& window = *static_cast<MainWindow*>(self);
  const Identity& identity = window.state_.description->identity;
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, identity.product_name.c_str());
  // WebDriver reports the application's own version, the one the build gives.
  unsigned major = 0, minor = 0, micro = 0;
  std::sscanf(identity.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, static_cast<guint64>(major), static_cast<guint64>(minor),
                                      static_cast<guint64>(micro));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  window.connections_.push_back(connect_signal(
      session, "create-web-view",
      G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) { return static_cast<MainWindow*>(self)->state_.view; }),
      self));
}

// Ctrl+Q and Ctrl+W close the window (through the close question), also while typing in the page:
// caught before the view sees them.
void MainWindow::add_close_keys() {
  GtkEventController* keys = gtk_event_controller_key_new();
  gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
  connections_.push_back(
      connect_signal(keys, "key-pressed",
                     G_CALLBACK(+[](GtkEventControllerKey*, guint keyval, guint, GdkModifierType mods, gpointer self) {
                       const auto held = mods & (GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_ALT_MASK | GDK_SUPER_MASK);
                       const guint key = gdk_keyval_to_lower(keyval);
                       if (held != GDK_CONTROL_MASK || (key != GDK_KEY_q && key != GDK_KEY_w)) return gboolean(FALSE);
                       auto& s = static_cast<MainWindow*>(self)->state_;
                       if (s.window) gtk_window_close(s.window);
                       return gboolean(TRUE);
                     }),
                     this));
  gtk_widget_add_controller(GTK_WIDGET(state_.window), keys);
}

gboolean MainWindow::close_request_cb(GtkWindow*, gpointer self) {
  gboolean keep = FALSE;
  guard_callback([&] {
    auto& window = *static_cast<MainWindow*>(self);
    if (!window.state_.close_guard) return;
    window.ask_before_closing();
    keep = TRUE;
  });
  return keep;
}

void MainWindow::ask_before_closing() {
  if (close_question_) return gtk_window_present(close_question_);
  const CloseGuard& g = *state_.close_guard;
  GtkWidget* dialog =
      gtk_message_dialog_new(state_.window, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", g.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), state_.description->identity.product_name.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), g.cancel.c_str(), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), g.quit.c_str(), GTK_RESPONSE_ACCEPT);
  // Enter keeps the uploads running: quitting takes a deliberate choice.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  close_answer_ = connect_signal(dialog, "response", G_CALLBACK(close_answered_cb), this);
  close_question_ = GTK_WINDOW(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
}

void MainWindow::close_answered_cb(GtkDialog* dialog, int response, gpointer self) {
  guard_callback([&] {
    auto& window = *static_cast<MainWindow*>(self);
    gtk_window_destroy(GTK_WINDOW(dialog));
    window.close_question_ = nullptr;
    ShellState& s = window.state_;
    if (response != GTK_RESPONSE_ACCEPT || !s.window) return;
    // Quit: the window goes, and with it the loop; the engine then ends every upload in order.
    s.close_guard.reset();
    gtk_window_destroy(s.window);
  });
}

}  // namespace corvane::shell
