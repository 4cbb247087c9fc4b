#include "upload/upload_image.h"

#include <memory>
#include <string>
#include <vector>
#include <utility>

#include "text/ascii.h"
#include "text/utf8.h"
#include "upload/allowed_host.h"
#include "upload/error_chain.h"
#include "upload/file_name.h"
#include "upload/multipart_body.h"
#include "upload/reply_model.h"
#include "url/trim.h"
#include "url/url.h"

namespace corvane::upload {
namespace {

constexpr const char* kAddressRefused = "Please check the valid API URL in your account dashboard";
constexpr const char* kQueueError = "Concurrency queue error";
constexpr const char* kReadFailed = "Failed to read local file: ";
constexpr const char* kBackgroundFailed = "background task failed";
constexpr const char* kNetworkFailed = "Network request failed: ";
constexpr const char* kBodyFailed = "Failed to read response body: ";

bool is_blank(std::string_view text) { return url::trim_unicode_whitespace(text).empty(); }

// One upload slot, given back exactly once: on release() or when dropped.
class Slot {
 public:
  explicit Slot(runtime::FairSemaphore& semaphore) : semaphore_(&semaphore) {}
  ~Slot() { release(); }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  void release() {
    if (auto* s = std::exchange(semaphore_, nullptr)) s->release();
  }

 private:
  runtime::FairSemaphore* semaphore_;
};

struct UploadCall {
  UploadArgs args;
  const Settings& settings;
  runtime::BlockingPool& pool;
  UploadObjects& objects;
  UploadDone done;
  std::string file_name;
  std::string endpoint;  // as checked, trimmed
  std::string post_url;  // as the URL parser serialises it
  std::string key;
  std::optional<std::string> album_id;
  std::unique_ptr<Slot> slot;

  UploadCall(UploadArgs a, const UploadContext& c, UploadDone d)
      : args(std::move(a)), settings(c.settings), pool(c.pool), objects(c.objects), done(std::move(d)) {}

  void finish(UploadOutcome outcome) {
    if (slot) slot->release();
    if (UploadDone d = std::exchange(done, nullptr)) d(std::move(outcome));
  }
  void fail(std::string message) { finish(failed_result(args.file_path, file_name, std::move(message))); }
};

using CallPtr = std::shared_ptr<UploadCall>;

UploadResult interpret(const UploadCall& call, const HttpOutcome& outcome) {
  if (const auto* f = std::get_if<HttpFailure>(&outcome)) {
    const char* prefix = f->stage == HttpFailure::Stage::kBody   ? kBodyFailed
                         : f->stage == HttpFailure::Stage::kFile ? kReadFailed
                                                                 : kNetworkFailed;
    return failed_result(call.args.file_path, call.file_name, prefix + format_error_chain(f->error));
  }
  const auto& reply = std::get<HttpReply>(outcome);
  const std::string status = std::to_string(reply.status);
  const std::optional<CheveretoResponse> response = read_reply(text::repair_utf8(reply.body));
  if (!response) {
    return failed_result(call.args.file_path, call.file_name, "Server returned non-JSON response (HTTP " + status + ")");
  }
  if (reply.status >= 200 && reply.status <= 299 && response->image) {
    const CheveretoImage& image = *response->image;
    UploadResult r;
    r.file_path = call.args.file_path;
    r.file_name = call.file_name;
    r.success = true;
    r.url = image.url;
    if (image.url_viewer && !is_blank(*image.url_viewer)) {
      r.url_viewer = image.url_viewer;
    } else {
      r.url_viewer = build_viewer_fallback(call.endpoint, image.id_encoded, image.url);
    }
    const auto variant_or_full = [&](const std::optional<CheveretoSizeInfo>& v) {
      return v && !is_blank(v->url) ? v->url : image.url;
    };
    r.medium_url = variant_or_full(image.medium);
    r.thumb_url = variant_or_full(image.thumb);
    return r;
  }
  if (response->error) return failed_result(call.args.file_path, call.file_name, response->error->message);
  return failed_result(call.args.file_path, call.file_name, "Upload failed (HTTP " + status + ")");
}

// A hop is sent only when our parser and curl's read the same host from its
// address, and that host is allowed: a text the two read differently (a raw
// backslash, say) must not pass on the strength of the reading curl ignores.
bool hop_is_allowed(const std::string& address, const std::string& curl_host,
                    const std::vector<std::string>& allowed_hosts) {
  if (!is_allowed_api_url(address, allowed_hosts)) return false;
  const auto parsed = url::parse(address);
  if (!parsed || !parsed->host) return false;
  return text::ascii_lower(*parsed->host) == text::ascii_lower(curl_host);
}

// Reading the reply (UTF-8 repair, JSON) happens off the network thread, so a
// slow one does not hold up the other transfers.
void interpret_elsewhere(const CallPtr& call, HttpOutcome outcome) {
  if (std::holds_alternative<HttpReply>(outcome)) {
    try {
      auto held = std::make_shared<HttpOutcome>(std::move(outcome));
      call->pool.submit([call, held] { call->finish(interpret(*call, *held)); });
      return;
    } catch (...) {
      // No room to queue it: `outcome` may be gone, so answer with what is known.
      return call->fail(std::string(kBodyFailed) + "error reading response body -> out of memory");
    }
  }
  call->finish(interpret(*call, outcome));
}

void post(const CallPtr& call, UploadBody body) {
  auto client = call->objects.client();
  if (auto* fatal = std::get_if<std::string>(&client)) return call->finish(std::move(*fatal));
  PostRequest request;
  request.url = call->post_url;
  request.content_type = body.layout().content_type();
  request.body = std::move(body);
  request.connect_timeout_ms = call->settings.connect_timeout_ms;
  request.total_timeout_ms = call->settings.total_timeout_ms;
  request.idle_lifetime_ms = call->settings.idle_lifetime_ms;
  // A redirect must not carry the form, and the key in it, to another host.
  request.hop_allowed = [&hosts = call->settings.allowed_hosts](const std::string& address,
                                                                 const std::string& curl_host) {
    return hop_is_allowed(address, curl_host, hosts);
  };
  std::get<HttpClient*>(client)->post(std::move(request),
                                      [call](HttpOutcome outcome) { interpret_elsewhere(call, std::move(outcome)); });
}

// Opens the file (on a pool thread: even an open can wait on a slow disk);
// its bytes are read later, as curl sends them.
void open_and_post(const CallPtr& call) {
  std::variant<UploadBody, std::string> body = std::string(kBackgroundFailed);
  try {
    body = UploadBody::open(call->args.file_path,
                            make_layout(random_boundary(), call->key, call->file_name, call->album_id));
  } catch (...) {
    body = std::string(kBackgroundFailed);
  }
  if (auto* err = std::get_if<std::string>(&body)) return call->fail(kReadFailed + *err);
  post(call, std::move(std::get<UploadBody>(body)));
}

void on_slot(const CallPtr& call, bool granted) {
  if (!granted) return call->fail(kQueueError);
  call->slot = std::make_unique<Slot>(call->objects.semaphore());
  try {
    call->pool.submit([call] { open_and_post(call); });
  } catch (...) {
    call->fail(std::string(kReadFailed) + kBackgroundFailed);
  }
}

}  // namespace

void upload_image(UploadArgs args, const UploadContext& context, UploadDone done) {
  const Settings& settings = context.settings;
  auto call = std::make_shared<UploadCall>(std::move(args), context, std::move(done));
  const UploadArgs& a = call->args;
  call->file_name = file_name_of(a.file_path);
  std::string_view endpoint;
  if (a.is_guest.value_or(false)) {
    endpoint = settings.guest_api_url;
    call->key = settings.guest_api_key;
  } else {
    endpoint = url::trim_unicode_whitespace(a.api_url);
    call->key = a.api_key;
    if (a.album_id && !is_blank(*a.album_id)) call->album_id = a.album_id;
  }
  call->endpoint = std::string(endpoint);
  std::optional<std::string> post_url = allowed_api_endpoint(endpoint, settings.allowed_hosts);
  if (!post_url) return call->fail(kAddressRefused);
  call->post_url = std::move(*post_url);
  context.objects.semaphore().acquire([call](bool granted) { on_slot(call, granted); });
}

}  // namespace corvane::upload
