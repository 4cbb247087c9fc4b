#include "app/run.h"

#include <gio/gio.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "app/description.h"
#include "app/identity.h"
#include "calls/engine.h"
#include "settings/settings.h"
#include "shell/application.h"
#include "shell/command_line.h"

namespace corvane {

namespace {

constexpr std::size_t kDescriptionStack = std::size_t{8} * 1024 * 1024;
constexpr const char* kDescriptionThread = "corvane-context";  // at most 15 characters for pthread names
constexpr int kFailureStatus = 101;

[[noreturn]] void fail(const char* what, const char* reason, const char* file, int line) {
  std::fprintf(stderr, "%s: %s (at %s:%d)\n", what, reason, file, line);
  std::exit(kFailureStatus);
}

struct DescriptionJob {
  std::optional<shell::Description> description;
};

void* build_description_thread(void* data) {
  auto* job = static_cast<DescriptionJob*>(data);
  pthread_setname_np(pthread_self(), kDescriptionThread);
  try {
    shell::Description d = app::build_description(page::embedded_assets());
    if (std::string problem = app::check_description(d); !problem.empty()) {
      std::fprintf(stderr, "thread '%s' failed: %s\n", kDescriptionThread, problem.c_str());
      return nullptr;
    }
    job->description = std::move(d);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "thread '%s' failed: %s\n", kDescriptionThread, e.what());
  } catch (...) {
    std::fprintf(stderr, "thread '%s' failed with an unknown error\n", kDescriptionThread);
  }
  return nullptr;
}

shell::Description build_description_on_thread() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, kDescriptionStack);
  DescriptionJob job;
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, build_description_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fail("unable to create thread with 8MiB stack", std::strerror(rc), __FILE__, __LINE__);
  pthread_join(thread, nullptr);
  if (!job.description) {
    std::fprintf(stderr, "the generated application context panicked during its creation\n");
    std::exit(kFailureStatus);
  }
  return std::move(*job.description);
}

// The settings the dispatcher runs with. Only the test build lets a settings file named in
// CORVANE_TEST_SETTINGS replace them, so a test can point uploads at its own fake host.
Settings run_settings() {
  Settings settings = Settings::from_build();
#ifdef CORVANE_AUTOMATION_BUILD
  const char* file = std::getenv("CORVANE_TEST_SETTINGS");
  if (file == nullptr || *file == '\0') return settings;
  if (Status applied = apply_settings_file(settings, file); !applied) {
    if (applied.error().kind == ErrorKind::local_file)
      fail("unable to read the test settings file", file, __FILE__, __LINE__);
    fail("invalid test settings file", applied.error().text.c_str(), __FILE__, __LINE__);
  }
#endif
  return settings;
}

// Where the web view keeps its data; the upload history lives there too.
std::string data_folder() { return std::string(g_get_user_data_dir()) + "/" + app::application_identity().identifier; }

constexpr const char* kProgram = "corvane-uploader";
constexpr int kBadArguments = 2;
// A cold start of the window (WebKit's processes, the history) within this on a loaded machine.
constexpr guint kStartWaitSeconds = 60;

bool has_display() {
  const char* x11 = g_getenv("DISPLAY");
  const char* wayland = g_getenv("WAYLAND_DISPLAY");
  return (x11 && *x11) || (wayland && *wayland);
}

// Starts the window in a process of its own when none runs in this session, and waits until it
// answers on the bus: an upload from an editor then ends when its images are done, not when the
// window is closed.
std::optional<std::string> ensure_running_instance(const std::string& id) {
  GError* raw = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
  if (!bus) {
    std::string why = raw ? raw->message : "no session bus";
    if (raw) g_error_free(raw);
    return "no D-Bus session bus (" + why + ")";
  }
  struct Wait {
    GMainLoop* loop;
    bool running = false;
  } wait{g_main_loop_new(nullptr, FALSE)};
  const guint watch = g_bus_watch_name_on_connection(
      bus, id.c_str(), G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
        auto* w = static_cast<Wait*>(data);
        w->running = true;
        g_main_loop_quit(w->loop);
      },
      [](GDBusConnection*, const gchar*, gpointer data) { g_main_loop_quit(static_cast<Wait*>(data)->loop); }, &wait,
      nullptr);
  g_main_loop_run(wait.loop);  // the watcher reports the name's first state at once
  std::optional<std::string> problem;
  if (!wait.running) {
    char* self = g_file_read_link("/proc/self/exe", nullptr);
    char* argv[] = {self, nullptr};
    GError* spawn_error = nullptr;
    // Not reaped here: GLib hands the child to init, so it outlives this launch.
    const gboolean spawned =
        self && g_spawn_async("/", argv, nullptr, GSpawnFlags(G_SPAWN_STDIN_FROM_DEV_NULL | G_SPAWN_STDOUT_TO_DEV_NULL),
                              nullptr, nullptr, nullptr, &spawn_error);
    g_free(self);
    if (!spawned) {
      problem = std::string("could not start the window: ") + (spawn_error ? spawn_error->message : "unknown error");
    } else {
      const guint timer = g_timeout_add_seconds(
          kStartWaitSeconds,
          [](gpointer data) {
            g_main_loop_quit(static_cast<GMainLoop*>(data));
            return gboolean(G_SOURCE_REMOVE);
          },
          wait.loop);
      g_main_loop_run(wait.loop);
      if (wait.running)
        g_source_remove(timer);
      else
        problem = "the window did not start within " + std::to_string(kStartWaitSeconds) + " s";
    }
    if (spawn_error) g_error_free(spawn_error);
  }
  g_bus_unwatch_name(watch);
  g_main_loop_unref(wait.loop);
  g_object_unref(bus);
  return problem;
}

// What a launch says before any window or display is needed: help, version, bad arguments; and for
// a launch that waits for the window's answer, that there is a window to ask. A status ends the process.
std::optional<int> answer_locally(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const shell::LaunchRequest launch = shell::parse_launch(args);
  switch (launch.mode) {
    case shell::LaunchMode::Help:
      std::fputs(shell::launch_help(kProgram).c_str(), stdout);
      return 0;
    case shell::LaunchMode::Version:
      std::printf("%s %s\n", kProgram, app::application_identity().version.c_str());
      return 0;
    case shell::LaunchMode::Invalid:
      std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", kProgram, launch.error.c_str(), kProgram);
      return kBadArguments;
    case shell::LaunchMode::Upload:
    case shell::LaunchMode::Screenshot: {
      const char* option = launch.mode == shell::LaunchMode::Upload ? "--upload" : "--screenshot";
      if (!has_display()) {
        std::fprintf(stderr, "%s: %s needs a graphical session: neither DISPLAY nor WAYLAND_DISPLAY is set\n", kProgram,
                     option);
        return kBadArguments;
      }
      if (auto problem = ensure_running_instance(app::application_identity().identifier)) {
        std::fprintf(stderr, "%s: %s: %s\n", kProgram, option, problem->c_str());
        return kBadArguments;
      }
      return std::nullopt;
    }
    case shell::LaunchMode::Window:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

int run(int argc, char** argv) {
  if (auto status = answer_locally(argc, argv)) return *status;

  shell::Application shell_app;

  // The command dispatcher and all it runs on; its events (upload progress, history problems) go to the
  //    page; the history lives beside the web view's data. Only the process that runs the window
  //    starts it: a launch that hands its arguments over has no use for it.
  std::optional<calls::Engine> engine;
  shell_app.on_primary(
      [&engine, events = shell_app.event_sink()] { engine.emplace(run_settings(), 4, events, data_folder()); });
  shell_app.set_preview_handler([&engine](std::string path, unsigned edge, calls::Previews::Done done) {
    if (!engine) return done(fail(ErrorKind::internal, "previews are not made in this process"));
    engine->preview(std::move(path), edge, std::move(done));
  });
  shell_app.set_command_handler([&engine](std::string_view name, calls::ArgsText args, calls::ReplyFn done) {
    if (!engine) return done(calls::Reply::failure("command " + std::string(name) + " not found"));
    engine->dispatch(name, std::move(args), std::move(done));
  });
#ifdef CORVANE_AUTOMATION_BUILD
  shell_app.allow_automation();  // test build only: WebDriver may drive the view
#endif

  const shell::Description description = build_description_on_thread();

  int status = 0;
  // The event loop owns the main thread from here, or the arguments go to the running window
  if (const Status ran = shell_app.run(description, argc, argv, status); !ran)
    fail("error while running the application", ran.error().text.c_str(), __FILE__, __LINE__);
  if (engine) engine->shutdown();  // the window is gone: end what still runs, in order
  return status;
}

}  // namespace corvane
