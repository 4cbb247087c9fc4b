#include "app/run.h"

#include <glib.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "app/description.h"
#include "app/identity.h"
#include "calls/engine.h"
#include "settings/settings.h"
#include "shell/shell.h"

namespace corvane {

namespace {

constexpr std::size_t kDescriptionStack = 8 * 1024 * 1024;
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
  if (auto error = apply_settings_file(settings, file)) {
    if (error->unreadable) fail("unable to read the test settings file", file, __FILE__, __LINE__);
    fail("invalid test settings file", error->detail.c_str(), __FILE__, __LINE__);
  }
#endif
  return settings;
}

// Where the web view keeps its data; the upload history lives there too.
std::string data_folder() {
  return std::string(g_get_user_data_dir()) + "/" + app::application_identity().identifier;
}

}  // namespace

void run() {
  shell::Builder builder;                    // 1. the shell, default settings
  builder.register_opener(true);             // 2. address opener, link interception on
  builder.register_dialogs();                // 3. file dialogs

  // 4. the command dispatcher and all it runs on; its events (upload progress, history problems) go to the
  //    page; the history lives beside the web view's data
  calls::Engine engine(run_settings(), 4, builder.event_sink(), data_folder());
  builder.set_command_handler([&engine](std::string_view name, calls::ArgsText args, calls::ReplyFn done) {
    engine.dispatch(name, std::move(args), std::move(done));
  });
#ifdef CORVANE_AUTOMATION_BUILD
  builder.allow_automation();                // test build only: WebDriver may drive the view
#endif

  const shell::Description description = build_description_on_thread();  // 5.

  if (auto error = builder.run(description))  // 6. the event loop owns the main thread from here
    fail("error while running the application", error->c_str(), __FILE__, __LINE__);
  engine.shutdown();                          // 7. the window is gone: end what still runs, in order
}

}  // namespace corvane
