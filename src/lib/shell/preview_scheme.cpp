// Previews of the page's local files through the asset scheme: the path is checked against the
// files handed to the page, the picture is made off the UI thread, and the request is finished
// back in the main loop.
#include <libsoup/soup.h>

#include <cstring>
#include <string>

#include "shell/c_callback.h"
#include "shell/shell_state.h"

namespace corvane::shell {
namespace {

constexpr std::string_view kPlain = "text/plain; charset=utf-8";

// Carries one request from serve_preview to the main loop; its reference keeps the request alive
// while the picture is made.
struct PostedPreview {
  GObjectPtr<WebKitURISchemeRequest> request;
  Result<calls::Preview> result;
};

// A preview that could not be made is answered with 422 and the error's text as the body.
void finish_preview(PostedPreview& posted) {
  if (posted.result) {
    calls::Preview preview = std::move(posted.result).value();
    const std::string mime = preview.mime;
    return finish_request(posted.request.get(), 200, mime, std::move(preview.bytes));
  }
  finish_request(posted.request.get(), 422, kPlain, posted.result.error().text);
}

}  // namespace

// Records the files a value names, so that serve_preview will allow them. {"paths": ["/a", 3],
// "path": "/b"} adds "/a" and "/b"; entries that are not strings are passed over.
void give_paths(ShellState& state, const nlohmann::json& value) {
  if (value.is_string()) return state.given_files.add(value.get_ref<const std::string&>());
  if (value.is_array()) {
    for (const auto& item : value)
      if (item.is_string()) state.given_files.add(item.get_ref<const std::string&>());
    return;
  }
  if (!value.is_object()) return;
  if (auto it = value.find("paths"); it != value.end() && it->is_array()) give_paths(state, *it);
  if (auto it = value.find("path"); it != value.end() && it->is_string()) give_paths(state, *it);
}

// Each check finishes the request itself and returns, so the handler runs only for the window's
// own view, a well-formed query and a file the page was given.
void serve_preview(ShellState& state, WebKitURISchemeRequest* request) {
  if (!state.view || webkit_uri_scheme_request_get_web_view(request) != state.view)
    return finish_request(request, 403, kPlain, "not the window's page");
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* query = uri ? std::strchr(uri, '?') : nullptr;
  // The query starts after the question mark; an address without one is answered with 400.
  const std::optional<PreviewQuery> asked = query ? parse_preview_query(query + 1) : std::nullopt;
  if (!asked) return finish_request(request, 400, kPlain, "a preview needs one path and one size");
  if (!state.given_files.allows(asked->path))
    return finish_request(request, 403, kPlain, "the page was not given this file");
  if (!state.preview_handler) return finish_request(request, 503, kPlain, "previews are not made here");

  // The result starts as a failure and is replaced when the handler answers.
  auto* posted = new PostedPreview{retain(request), fail(ErrorKind::internal, "no preview was made")};
  // The handler must answer once only: each answer queues an idle source that deletes posted.
  state.preview_handler(asked->path, asked->edge, [posted](Result<calls::Preview> result) {
    posted->result = std::move(result);
    // The idle source moves the finish to the main loop, as the handler may answer on another
    // thread.
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer p) -> gboolean {
          auto* posted = static_cast<PostedPreview*>(p);
          guard_callback(
              [&] { finish_preview(*posted); },
              [&](const std::string& reason) {
                // The request still has to be finished when finish_preview fails, or the page
                // would go on waiting for it.
                GErrorPtr error(g_error_new(G_IO_ERROR, G_IO_ERROR_FAILED, "no preview: %s", reason.c_str()));
                webkit_uri_scheme_request_finish_error(posted->request.get(), error.get());
              });
          // Runs once; removing the source then calls the function that deletes posted.
          return G_SOURCE_REMOVE;
        },
        posted, [](gpointer p) { delete static_cast<PostedPreview*>(p); });
  });
}

}  // namespace corvane::shell
