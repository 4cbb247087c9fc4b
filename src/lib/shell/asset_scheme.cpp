// The asset scheme: serves the embedded page, decompressed per request, with
// the page's security policy. The table is the allow-list: any other path,
// or another host under our scheme, is answered 404. It also carries the
// page calls too large for a script message (large_calls.cpp).
#include <libsoup/soup.h>

#include <string>

#include "shell/c_callback.h"
#include "shell/page_security.h"
#include "shell/shell_state.h"

namespace corvane::shell {

namespace {

struct SchemeData {
  std::span<const AssetEntry> assets;
  std::weak_ptr<ShellState> state;
};

}  // namespace

void finish_request(WebKitURISchemeRequest* request, unsigned status, std::string_view mime, std::string body) {
  // Everything that can throw comes before the first C object is made.
  const std::string mime_text(mime);
  const std::string csp(kContentSecurityPolicy);
  const gsize size = body.size();
  auto* heap = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      heap->data(), heap->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, heap);
  auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);

  auto response = adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), mime_text.c_str());

  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime_text.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers

  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

namespace {

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  const auto* scheme = static_cast<const SchemeData*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const AssetEntry* entry = nullptr;
  if (uri && path && is_own_origin(uri)) {
    const std::string_view p(path);
    if (p == kLargeCallPath || p.starts_with(kCallPiecePath) || p.starts_with(kKeptAnswerPath)) {
      if (auto state = scheme->state.lock()) return state->large_calls.serve(request, p);
      return finish_request(request, 503, "text/plain; charset=utf-8", "The window is closing");
    }
    if (p == kPreviewPath) {
      if (auto state = scheme->state.lock()) return serve_preview(*state, request);
      return finish_request(request, 503, "text/plain; charset=utf-8", "The window is closing");
    }
    if (auto key = asset_key_from_request_path(path)) entry = find_asset(scheme->assets, *key);
  }
  if (!entry) {
    finish_request(request, 404, "text/plain; charset=utf-8", "Not Found");
    return;
  }
  auto bytes = decompress_asset(*entry);
  if (!bytes) {
    finish_request(request, 500, "text/plain; charset=utf-8", "Corrupt asset");
    return;
  }
  finish_request(request, 200, mime_type_for(entry->path), std::move(*bytes));
}

void asset_request_cb(WebKitURISchemeRequest* request, gpointer data) {
  // Every request is finished, also one whose answer could not be built.
  guard_callback(
      [&] { serve_asset(request, data); },
      [&](const std::string& reason) {
        GErrorPtr error(g_error_new(G_IO_ERROR, G_IO_ERROR_FAILED, "cannot serve the asset: %s", reason.c_str()));
        webkit_uri_scheme_request_finish_error(request, error.get());
      });
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context, const Description& description, std::weak_ptr<ShellState> state) {
  auto* data = new SchemeData{description.assets, std::move(state)};
  const std::string scheme(kAssetScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), asset_request_cb, data,
                                         [](gpointer p) { delete static_cast<SchemeData*>(p); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Secure and CORS-enabled, so module scripts and fetch() work from our own origin.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace corvane::shell
