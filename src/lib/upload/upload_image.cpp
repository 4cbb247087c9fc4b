#include "upload/upload_image.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "text/ascii.h"
#include "text/utf8.h"
#include "upload/allowed_host.h"
#include "upload/content_hash.h"
#include "upload/error_chain.h"
#include "upload/file_name.h"
#include "upload/multipart_body.h"
#include "upload/progress_gate.h"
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
constexpr const char* kValueTooLong = " is longer than the limit of 8 KiB (8192 bytes)";
static_assert(kMaxReplyValueBytes == 8192, "the refusal's text names the limit");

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

struct UploadCall final : Cancellable {
  UploadArgs args;
  const Settings& settings;
  runtime::BlockingPool& pool;
  runtime::BlockingPool& prepare_pool;
  const std::string& prepared_folder;
  UploadObjects& objects;
  std::string file_name;
  // What is read and named in the form: the file itself, or its prepared copy.
  std::string send_path;
  std::string send_name;
  std::string endpoint;  // as checked, trimmed
  std::string post_url;  // as the URL parser serialises it
  std::string key;
  std::optional<std::string> album_id;
  bool live = false;  // holds its id among the live uploads
  // The original's hash: fed by the body as it is sent, or, when a prepared copy goes instead, read beforehand.
  std::shared_ptr<ContentHasher> hasher;
  std::optional<std::string> original_hash;

  UploadCall(UploadArgs a, const UploadContext& c, UploadDone d, UploadProgress p, UploadPreparing pp)
      : args(std::move(a)),
        settings(c.settings),
        pool(c.pool),
        prepare_pool(c.prepare_pool ? *c.prepare_pool : c.pool),
        prepared_folder(c.prepared_folder),
        objects(c.objects),
        done_(std::move(d)),
        progress_(std::move(p)),
        preparing_(std::move(pp)) {}

  // The first answer wins.
  void finish(Result<UploadResult> outcome) {
    UploadDone d;
    std::unique_ptr<Slot> slot;
    std::optional<prepare::PreparedFile> copy;
    {
      std::lock_guard lock(mutex_);
      d = std::exchange(done_, nullptr);
      slot = std::move(slot_);
      copy = std::move(prepared_);
    }
    copy.reset();  // the prepared copy goes once the upload has answered
    if (d) deliver(d, std::move(slot), std::move(outcome));
  }
  void fail(ErrorKind kind, std::string message) {
    finish(failed_result(args.file_path, file_name, std::move(message), kind));
  }

  // Keeps the prepared copy until the answer; dropped at once (and the file removed) when the call has ended.
  void keep_prepared(prepare::PreparedFile copy) {
    send_path = copy.path();
    send_name = copy.file_name();
    std::lock_guard lock(mutex_);
    if (done_ && !cancelled_) prepared_ = std::move(copy);
  }

  bool cancel() override {
    UploadDone d;
    std::unique_ptr<Slot> slot;
    runtime::FairSemaphore::Ticket waiter;
    HttpClient::Ticket transfer;
    HttpClient* client;
    {
      std::lock_guard lock(mutex_);
      if (!done_ || cancelled_) return false;
      cancelled_ = true;
      waiter = waiter_;
      transfer = transfer_;
      client = client_;
      // Taken before the transfer is aborted: its own failure must not answer first.
      d = std::exchange(done_, nullptr);
      slot = std::move(slot_);
    }
    if (waiter) objects.semaphore().cancel(waiter);
    if (transfer && client) client->cancel(transfer);
    std::optional<prepare::PreparedFile> copy;
    {
      std::lock_guard lock(mutex_);
      copy = std::move(prepared_);
    }
    copy.reset();
    deliver(d, std::move(slot), failed_result(args.file_path, file_name, kUploadCancelled, ErrorKind::cancelled));
    return true;
  }

  bool cancelled() {
    std::lock_guard lock(mutex_);
    return cancelled_;
  }

  void wait_for_slot(std::function<void(bool)> granted) {
    const auto ticket = objects.semaphore().acquire(std::move(granted));
    bool drop;
    {
      std::lock_guard lock(mutex_);
      waiter_ = ticket;
      drop = cancelled_;
    }
    // Cancelled while it was joining the line.
    if (drop && ticket) objects.semaphore().cancel(ticket);
  }

  // Keeps a granted permit; false (and the permit is given back) when the call has ended meanwhile.
  bool take_slot() {
    {
      std::lock_guard lock(mutex_);
      if (done_ && !cancelled_) {
        slot_ = std::make_unique<Slot>(objects.semaphore());
        return true;
      }
    }
    objects.semaphore().release();
    return false;
  }

  void sending(HttpClient* client, HttpClient::Ticket ticket) {
    bool drop;
    {
      std::lock_guard lock(mutex_);
      client_ = client;
      transfer_ = ticket;
      drop = cancelled_;
    }
    if (drop) client->cancel(ticket);
  }

  // Under the lock, like a report: never after the answer.
  void preparing() {
    std::lock_guard lock(mutex_);
    if (done_ && !cancelled_ && preparing_) preparing_();
  }

  // Under the lock, so that no report can follow the answer.
  void report(std::uint64_t sent, std::uint64_t total) {
    std::lock_guard lock(mutex_);
    if (!done_ || cancelled_ || !progress_) return;
    if (gate_.admit(sent, total, ProgressGate::Clock::now())) progress_(sent, total);
  }

 private:
  // The slot goes back before the caller hears the answer.
  void deliver(const UploadDone& d, std::unique_ptr<Slot> slot, Result<UploadResult> outcome) {
    slot.reset();
    if (live) objects.remove_live(*args.upload_id, this);
    d(std::move(outcome));
  }

  std::mutex mutex_;  // guards everything below
  UploadDone done_;
  UploadProgress progress_;
  UploadPreparing preparing_;
  ProgressGate gate_;
  std::unique_ptr<Slot> slot_;
  bool cancelled_ = false;
  runtime::FairSemaphore::Ticket waiter_ = 0;
  std::optional<prepare::PreparedFile> prepared_;
  HttpClient* client_ = nullptr;
  HttpClient::Ticket transfer_ = 0;
};

using CallPtr = std::shared_ptr<UploadCall>;

std::optional<std::string> host_of_web_address(std::string_view address) {
  const auto parsed = url::parse(url::trim_unicode_whitespace(address));
  if (!parsed || !parsed->host || parsed->host->empty()) return std::nullopt;
  if (parsed->scheme != "http" && parsed->scheme != "https") return std::nullopt;
  return text::ascii_lower(*parsed->host);
}

// A GET of the delete address removes the image, so only an http(s) address on
// the host that serves the image's own pages is kept; anything else is dropped.
std::optional<std::string> same_host_delete_url(const std::string& delete_url,
                                                const std::optional<std::string>& viewer_url,
                                                const std::string& image_url) {
  const std::optional<std::string> host = host_of_web_address(delete_url);
  if (!host) return std::nullopt;
  if (viewer_url && host_of_web_address(*viewer_url) == host) return delete_url;
  if (host_of_web_address(image_url) == host) return delete_url;
  return std::nullopt;
}

// Statuses of a host too busy or a gateway that could not reach it: the image was not stored,
// whatever the body says.
bool is_busy_status(long status) { return status == 429 || status == 502 || status == 503 || status == 504; }

int status_of(long status) { return status > 0 && status <= 999 ? static_cast<int>(status) : 0; }

UploadResult interpret_reply(const UploadCall& call, const HttpReply& reply);

UploadResult interpret(const UploadCall& call, const HttpOutcome& outcome) {
  if (const auto* f = std::get_if<HttpFailure>(&outcome)) {
    const char* prefix = f->stage == HttpFailure::Stage::kBody   ? kBodyFailed
                         : f->stage == HttpFailure::Stage::kFile ? kReadFailed
                                                                 : kNetworkFailed;
    return failed_result(call.args.file_path, call.file_name, prefix + format_error_chain(f->error), f->kind,
                         status_of(f->status));
  }
  const auto& reply = std::get<HttpReply>(outcome);
  UploadResult r = interpret_reply(call, reply);
  if (!r.success && reply.retry_after_seconds) {
    r.retry_after_seconds = static_cast<int>(std::min<long>(*reply.retry_after_seconds, kMaxRetryAfterSeconds));
  }
  return r;
}

UploadResult interpret_reply(const UploadCall& call, const HttpReply& reply) {
  const std::string status = std::to_string(reply.status);
  const int http_status = status_of(reply.status);
  const bool busy = is_busy_status(reply.status);
  std::string too_long;
  const std::optional<CheveretoResponse> response = read_reply(text::repair_utf8(reply.body), &too_long);
  if (!response && !too_long.empty()) {
    return failed_result(call.args.file_path, call.file_name,
                         "Server returned an unusable response (HTTP " + status + "): " + too_long + kValueTooLong,
                         busy ? ErrorKind::host_refused : ErrorKind::reply_unreadable, http_status);
  }
  if (!response) {
    return failed_result(call.args.file_path, call.file_name, "Server returned non-JSON response (HTTP " + status + ")",
                         busy ? ErrorKind::host_refused : ErrorKind::reply_unreadable, http_status);
  }
  if (reply.status >= 200 && reply.status <= 299 && response->image) {
    const CheveretoImage& image = *response->image;
    UploadResult r;
    r.file_path = call.args.file_path;
    r.file_name = call.file_name;
    r.success = true;
    r.url = image.url;
    r.content_hash = call.hasher ? call.hasher->digest() : call.original_hash;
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
    if (image.delete_url) r.delete_url = same_host_delete_url(*image.delete_url, r.url_viewer, image.url);
    return r;
  }
  if (response->error) {
    return failed_result(call.args.file_path, call.file_name, response->error->message,
                         busy ? ErrorKind::host_refused : ErrorKind::host_message, http_status);
  }
  return failed_result(call.args.file_path, call.file_name, "Upload failed (HTTP " + status + ")",
                       ErrorKind::host_refused, http_status);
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
      return call->fail(ErrorKind::internal, std::string(kBodyFailed) + "error reading response body -> out of memory");
    }
  }
  call->finish(interpret(*call, outcome));
}

void post(const CallPtr& call, UploadBody body) {
  auto client = call->objects.client();
  if (!client) return call->finish(fail(std::move(client).error()));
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
  if (call->args.upload_id) {
    request.on_progress = [call](std::uint64_t sent, std::uint64_t total) { call->report(sent, total); };
  }
  HttpClient* http = *client;
  const HttpClient::Ticket ticket =
      http->post(std::move(request), [call](HttpOutcome outcome) { interpret_elsewhere(call, std::move(outcome)); });
  if (ticket) call->sending(http, ticket);
}

// Opens the file (on a pool thread: even an open can wait on a slow disk);
// its bytes are read later, as curl sends them.
void open_and_post(const CallPtr& call) {
  if (call->cancelled()) return;  // answered already; the file is not even opened
  Result<UploadBody> body = fail(ErrorKind::local_file, kBackgroundFailed);
  try {
    // The original goes itself: its hash costs no read of its own.
    if (call->send_path == call->args.file_path) call->hasher = std::make_shared<ContentHasher>();
    body = UploadBody::open(
        call->send_path, make_layout(random_boundary(), call->key, call->send_name, call->album_id, call->args.options),
        call->hasher);
  } catch (...) {
    body = fail(ErrorKind::local_file, kBackgroundFailed);
  }
  if (!body) return call->fail(ErrorKind::local_file, kReadFailed + body.error().text);
  post(call, std::move(body).value());
}

// Makes the copy to send (on a preparation thread, one a core), then opens and posts it.
void prepare_and_post(const CallPtr& call) {
  if (call->cancelled()) return;
  call->preparing();
  prepare::Prepared prepared = fail(ErrorKind::internal, kBackgroundFailed);
  try {
    prepared =
        prepare::prepare_image(call->args.file_path, call->file_name, *call->args.prepare, call->prepared_folder);
  } catch (...) {
    // prepare_image answers with a reason; only running out of memory for that reason gets here
  }
  if (!prepared) return call->fail(prepared.error().kind, kPrepareFailed + prepared.error().text);
  std::optional<prepare::PreparedFile>& copy = *prepared;
  if (copy) {
    // The copy's bytes are not the original's, and the history knows files by their own content.
    try {
      if (auto hash = hash_file(call->args.file_path)) call->original_hash = std::move(hash).value();
    } catch (...) {
    }
    call->keep_prepared(std::move(*copy));
  }
  open_and_post(call);
}

void on_slot(const CallPtr& call, bool granted) {
  // The slots close only when the engine shuts down.
  if (!granted) return call->fail(ErrorKind::shutting_down, kQueueError);
  if (!call->take_slot()) return;
  try {
    if (call->args.prepare) {
      call->prepare_pool.submit([call] { prepare_and_post(call); });
    } else {
      call->pool.submit([call] { open_and_post(call); });
    }
  } catch (...) {
    call->fail(ErrorKind::internal, std::string(kReadFailed) + kBackgroundFailed);
  }
}

}  // namespace

void upload_image(UploadArgs args, const UploadContext& context, UploadDone done, UploadProgress progress,
                  UploadPreparing preparing) {
  const Settings& settings = context.settings;
  auto call = std::make_shared<UploadCall>(std::move(args), context, std::move(done), std::move(progress),
                                           std::move(preparing));
  const UploadArgs& a = call->args;
  call->file_name = file_name_of(a.file_path);
  call->send_path = a.file_path;
  call->send_name = call->file_name;
  if (a.upload_id) {
    // Two uploads under one id could not be told apart by their progress or stopped one at a time.
    // Set first: a cancel may find the call the moment it is added.
    call->live = true;
    if (!context.objects.add_live(*a.upload_id, call)) {
      call->live = false;
      return call->finish(fail(ErrorKind::bad_arguments,
                               "invalid args `uploadId` for command `upload_image`: another upload with this id has "
                               "not answered yet"));
    }
  }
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
  if (!post_url) return call->fail(ErrorKind::not_allowed, kAddressRefused);
  call->post_url = std::move(*post_url);
  call->wait_for_slot([call](bool granted) { on_slot(call, granted); });
}

bool cancel_upload(const std::string& upload_id, UploadObjects& objects) {
  const std::shared_ptr<Cancellable> upload = objects.find_live(upload_id);
  return upload && upload->cancel();
}

}  // namespace corvane::upload
