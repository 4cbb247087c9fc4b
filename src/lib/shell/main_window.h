// Window `main`: the GtkWindow with its saved size and state, the web view with its context,
// session, scripts and navigation policy, the file drop target, the close keys and the question
// asked before closing while uploads run, and (test builds) WebDriver's automation. Its signal
// handlers stay connected while it lives. UI thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <vector>

#include "shell/gobject_ptr.h"

namespace corvane::shell {

struct ShellState;

class MainWindow {
 public:
  // Builds the window and its view from the state's description, loads the page and presents it;
  // sets `state.window` and `state.view` until the window is destroyed.
  explicit MainWindow(ShellState& state);
  ~MainWindow() = default;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  void present();

 private:
  WebKitWebView* make_view();
  void make_window(WebKitWebView* view);
  void add_close_keys();
  void ask_before_closing();

  static void automation_started_cb(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
  static gboolean close_request_cb(GtkWindow*, gpointer self);
  static void close_answered_cb(GtkDialog* dialog, int response, gpointer self);
  static void destroy_cb(GtkWidget*, gpointer self);

  ShellState& state_;
  GObjectPtr<WebKitWebContext> context_;
  GObjectPtr<WebKitNetworkSession> session_;
  GObjectPtr<WebKitUserContentManager> content_manager_;
  GtkWindow* close_question_ = nullptr;  // the open dialog, owned by GTK
  SignalConnection close_answer_;
  std::vector<SignalConnection> connections_;
};

}  // namespace corvane::shell
