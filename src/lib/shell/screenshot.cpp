// Screenshots through the desktop's screenshot portal (libportal, interactive): whether a portal
// answers on the session bus, `--screenshot` launches, and operation screenshot:take, which keeps
// the picture in the pasted folder like a pasted image.
#include <libportal-gtk4/portal-gtk4.h>
#include <libportal/portal.h>

#include <ctime>
#include <memory>
#include <string>

#include "shell/c_callback.h"
#include "shell/operation.h"
#include "shell/pasted_files.h"
#include "shell/shell_state.h"

namespace corvane::shell {

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kScreenshotInterface = "org.freedesktop.portal.Screenshot";
// The bus may start the portal on demand, which takes a moment on a cold session.
constexpr int kProbeTimeoutMs = 10000;
constexpr const char* kNoPortal =
    "corvane-uploader: no screenshot portal answers on the session bus (org.freedesktop.portal.Screenshot); "
    "install xdg-desktop-portal and the portal of your desktop\n";

// Reads the optional without a test, so the portal's answer must already be known. The status is 0
// when the page is sent the request and 1 when there is no portal.
int finish_screenshot_launch(ShellState& state, GApplicationCommandLine* cl) {
  int status = 0;
  if (*state.screenshot_portal) {
    send_request(state, {{"kind", "screenshot"}});
  } else {
    // Printed through cl, so the text reaches the terminal of the process that was launched, even
    // if another instance handles it.
    g_application_command_line_printerr(cl, "%s", kNoPortal);
    status = 1;
  }
  g_application_command_line_set_exit_status(cl, status);
  return status;
}

// Stores the portal's answer, tells the page if it already takes requests, and then finishes the
// launches that came in before the answer.
void portal_answered(ShellState& state, bool available) {
  state.screenshot_portal = available;
  if (state.page_takes_requests) send_request(state, {{"kind", "screenshot-portal"}, {"available", available}});
  // The list is emptied before the loop, so the loop works on its own copy. The references end
  // with this function, which lets the launching processes exit.
  auto waiting = std::move(state.waiting_for_portal);
  state.waiting_for_portal.clear();
  for (auto& cl : waiting) finish_screenshot_launch(state, cl.get());
}

// Travels through the asynchronous steps of one screenshot. The weak pointer lets the shell's
// state go away while the portal or the file read is still busy.
struct ScreenshotJob {
  std::weak_ptr<ShellState> state;
  Respond respond;
};

void copy_into_pasted(std::unique_ptr<ScreenshotJob> job, const std::string& uri) {
  auto file = adopt(g_file_new_for_uri(uri.c_str()));
  // Ownership passes through the C callback as a plain pointer and is taken back in its first
  // line.
  auto* raw = job.release();
  g_file_load_contents_async(
      file.get(), nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<ScreenshotJob> job(static_cast<ScreenshotJob*>(data));
        guard_callback(
            [&] {
              char* bytes = nullptr;
              gsize size = 0;
              GError* raw_error = nullptr;
              const bool read = g_file_load_contents_finish(G_FILE(source), result, &bytes, &size, nullptr, &raw_error);
              GErrorPtr error(raw_error);
              // Owns the loaded bytes from here on, so they are freed on the error returns as
              // well.
              GCharPtr owned(bytes);
              if (!read)
                return job->respond(calls::Reply::failure(std::string("could not read the screenshot: ") +
                                                          (error ? error->message : "unknown error")));
              // Locked only after the read, because the state may have gone in the meantime;
              // without it there is no folder to write to.
              auto state = job->state.lock();
              if (!state) return job->respond(calls::Reply::failure("the window is gone"));
              // Named like a pasted image but with its own prefix, for example "Screenshot
              // 2024-05-01 09-30-00.png".
              Result<std::string> written = write_pasted_image(state->pasted_dir, std::string_view(bytes, size),
                                                               std::time(nullptr), "Screenshot");
              if (!written)
                return job->respond(calls::Reply::failure("could not keep the screenshot: " + written.error().text));
              job->respond(calls::Reply::success(to_json_text(*written)));
            },
            [&](const std::string& reason) { job->respond(calls::Reply::failure("screenshot failed: " + reason)); });
      },
      raw);
}

}  // namespace

// Asks for the version property of the screenshot interface. Any reply means a portal is there,
// and its value is not read; an error, the timeout included, means there is none.
void probe_screenshot_portal(ShellState& state) {
  GDBusConnection* bus = state.app ? g_application_get_dbus_connection(G_APPLICATION(state.app)) : nullptr;
  // With no bus there is nobody to ask, so the waiting launches are finished at once.
  if (!bus) return portal_answered(state, false);
  g_dbus_connection_call(
      bus, kPortalName, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kScreenshotInterface, "version"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
      kProbeTimeoutMs, state.cancellable.get(),
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::weak_ptr<ShellState>> weak(static_cast<std::weak_ptr<ShellState>*>(data));
        GError* raw_error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw_error);
        GErrorPtr error(raw_error);
        // After this the pointer is only compared with null, never followed.
        if (reply) g_variant_unref(reply);
        guard_callback([&] {
          // If the state has gone, the answer is dropped.
          if (auto state = weak->lock()) portal_answered(*state, reply != nullptr);
        });
      },
      new std::weak_ptr<ShellState>(state.weak_from_this()));
}

// Before the portal has answered, cl is kept by reference and -1 stands for a status still open;
// portal_answered later sets 0 or 1.
int launch_screenshot(ShellState& state, GApplicationCommandLine* cl) {
  if (state.screenshot_portal) return finish_screenshot_launch(state, cl);
  state.waiting_for_portal.push_back(retain(cl));
  return -1;
}

// Refuses only when the portal is known to be missing. While the probe is still open the
// screenshot is tried anyway, and a failure comes back through the callback.
void take_screenshot(ShellState& s, calls::ReplyFn respond) {
  if (s.screenshot_portal && !*s.screenshot_portal)
    return respond(calls::Reply::failure("no screenshot portal answers on the session bus"));
  // Made on first use and kept in the state for later screenshots.
  if (!s.portal) s.portal = adopt(G_OBJECT(xdp_portal_new()));
  XdpParent* parent = s.window ? xdp_parent_new_gtk(s.window) : nullptr;
  auto* job = new ScreenshotJob{s.weak_from_this(), std::move(respond)};
  xdp_portal_take_screenshot(
      XDP_PORTAL(s.portal.get()), parent, XDP_SCREENSHOT_FLAG_INTERACTIVE, s.cancellable.get(),
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<ScreenshotJob> job(static_cast<ScreenshotJob*>(data));
        guard_callback(
            [&] {
              GError* raw_error = nullptr;
              GCharPtr uri(xdp_portal_take_screenshot_finish(XDP_PORTAL(source), result, &raw_error));
              GErrorPtr error(raw_error);
              // The portal gives the address of a file; the job moves on to the copy, which then
              // owes the page its reply.
              if (uri) return copy_into_pasted(std::move(job), uri.get());
              // Cancelling is an ordinary outcome, so the page gets null as a success. The shell's
              // own cancellable ends here too.
              if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED))
                return job->respond(calls::Reply::success("null"));
              job->respond(calls::Reply::failure(std::string("could not take a screenshot: ") +
                                                 (error ? error->message : "the portal gave no picture")));
            },
            [&](const std::string& reason) { job->respond(calls::Reply::failure("screenshot failed: " + reason)); });
      },
      job);
  if (parent) xdp_parent_free(parent);
}

}  // namespace corvane::shell
