#include "shell/application.h"

#include "shell/bridge.h"
#include "shell/c_callback.h"
#include "shell/main_window.h"
#include "shell/pasted_files.h"
#include "shell/shell_state.h"

namespace corvane::shell {

ShellState::~ShellState() {
  if (cancellable) g_cancellable_cancel(cancellable.get());
}

namespace {

// One run of the application: the shell's state, the window once activated, and what went wrong.
// The handlers connected to the GtkApplication point here.
struct Running {
  std::shared_ptr<ShellState> state;
  std::function<void()> on_primary;
  std::unique_ptr<MainWindow> window;
  std::string startup_failure;
  std::string failure;
};

void startup_cb(GApplication* app, gpointer data) {
  auto& run = *static_cast<Running*>(data);
  if (!run.on_primary) return;
  guard_callback([&] { run.on_primary(); },
                 [&](const std::string& reason) {
                   run.startup_failure = "the application could not start: " + reason;
                   g_application_quit(app);
                 });
}

int command_line_cb(GApplication*, GApplicationCommandLine* cl, gpointer data) {
  int status = 1;
  guard_callback([&] {
    const int handled = handle_launch(*static_cast<Running*>(data)->state, cl);
    // A launch that waits (an upload, a screenshot) gets its status when it is answered.
    status = handled < 0 ? 0 : handled;
  });
  return status;
}

void open_cb(GApplication*, GFile** files, gint count, gchar*, gpointer data) {
  guard_callback([&] { open_files(*static_cast<Running*>(data)->state, files, count); });
}

void activate_cb(GApplication* app, gpointer data) {
  auto& run = *static_cast<Running*>(data);
  // One window, whatever asks for activation again: it comes to the front.
  if (run.state->window) return gtk_window_present(run.state->window);
  guard_callback(
      [&] {
        run.window.reset();
        run.window = std::make_unique<MainWindow>(*run.state);
        if (!run.state->window || !run.state->view) run.failure = "the window or web view could not be created";
      },
      [&](const std::string& reason) {
        run.failure = "the window could not be built: " + reason;
        g_application_quit(app);
      });
}

}  // namespace

Application& Application::set_command_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

Application& Application::set_preview_handler(PreviewHandler handler) {
  previews_ = std::move(handler);
  return *this;
}

Application& Application::allow_automation() {
  automation_ = true;
  return *this;
}

Application& Application::on_primary(std::function<void()> start) {
  on_primary_ = std::move(start);
  return *this;
}

calls::EventFn Application::event_sink() {
  if (!relay_) relay_ = std::make_shared<EventRelay>();
  return [relay = relay_](std::string_view event, const std::string& payload) { relay->post(event, payload); };
}

Status Application::run(const Description& description, int argc, char** argv, int& exit_status) {
  const char* x11 = g_getenv("DISPLAY");
  const char* wayland = g_getenv("WAYLAND_DISPLAY");
  if ((!x11 || !*x11) && (!wayland || !*wayland))
    return fail(ErrorKind::unavailable, std::string("no display: neither DISPLAY nor WAYLAND_DISPLAY is set; ") +
                                            description.identity.product_name + " needs a graphical session");
  g_set_prgname(description.identity.identifier.c_str());
  g_set_application_name(description.identity.product_name.c_str());
  if (!gtk_init_check())
    return fail(ErrorKind::unavailable, "cannot open the display (DISPLAY or WAYLAND_DISPLAY is not reachable)");

  Running running;
  running.state = std::make_shared<ShellState>();
  running.on_primary = on_primary_;
  ShellState& state = *running.state;
  state.description = &description;
  state.automation = automation_;
  if (automation_) {
    // Test builds only: how long a large call may wait for its next piece, and a kept answer for its fetch.
    const char* forget = g_getenv("CORVANE_TEST_FORGET_AFTER_MS");
    if (forget && *forget)
      state.large_calls.set_forget_after(static_cast<guint>(g_ascii_strtoull(forget, nullptr, 10)));
  }
  state.command_handler = handler_;
  state.preview_handler = previews_;
  state.cancellable = adopt(g_cancellable_new());
  state.pasted_dir = pasted_folder(g_get_user_cache_dir());
  sweep_pasted(state.pasted_dir);
  if (!relay_) relay_ = std::make_shared<EventRelay>();
  relay_->attach(running.state);
  state.bridge.set_relay(relay_);

  // One instance per session: a later launch hands its arguments and files to this one over D-Bus.
  auto app =
      adopt(gtk_application_new(description.identity.identifier.c_str(),
                                GApplicationFlags(G_APPLICATION_HANDLES_OPEN | G_APPLICATION_HANDLES_COMMAND_LINE)));
  state.app = app.get();
  // A notification's click brings the window to the front.
  auto present = adopt(g_simple_action_new("present-window", nullptr));
  {
    // Connected for the loop's run only: nothing here is called once `running` is gone.
    const SignalConnection connections[] = {
        connect_signal(app.get(), "startup", G_CALLBACK(startup_cb), &running),
        connect_signal(app.get(), "command-line", G_CALLBACK(command_line_cb), &running),
        connect_signal(app.get(), "open", G_CALLBACK(open_cb), &running),
        connect_signal(app.get(), "activate", G_CALLBACK(activate_cb), &running),
        connect_signal(present.get(), "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
                         if (auto* s = static_cast<Running*>(data)->state.get(); s->window)
                           gtk_window_present(s->window);
                       }),
                       &running),
    };
    g_action_map_add_action(G_ACTION_MAP(app.get()), G_ACTION(present.get()));
    exit_status = g_application_run(G_APPLICATION(app.get()), argc, argv);
  }
  relay_->detach();
  running.window.reset();
  state.app = nullptr;
  if (!running.startup_failure.empty()) return fail(ErrorKind::unavailable, running.startup_failure);
  if (!running.failure.empty()) return fail(ErrorKind::unavailable, running.failure);
  return done();
}

}  // namespace corvane::shell
