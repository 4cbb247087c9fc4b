#include "upload/http_client.h"

#include <curl/curl.h>
#include <curl/header.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace corvane::upload {
namespace {

struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct EasyDeleter {
  void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct CurlUrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlFree {
  void operator()(char* p) const { curl_free(p); }
};
using CurlString = std::unique_ptr<char, CurlFree>;

struct Transfer {
  PostRequest request;
  HttpClient::Ticket ticket = 0;
  curl_off_t reported_sent = -1;  // what on_progress last heard
  HttpDone done;
  std::string reply;
  char errbuf[CURL_ERROR_SIZE] = {};
  bool status_is_final = false;  // the headers of a reply that is not followed are complete
  bool heard_reply = false;      // a line of a reply came since the body was last started
  std::uint64_t body_read = 0;   // bytes curl has taken since the body last started
  bool body_read_whole = false;  // curl has taken the body to its end since it last started
  bool resend_refused = false;   // curl wanted to send a whole form again that nobody answered
  // Why a callback stopped the transfer; constant texts where allocating could fail again.
  std::optional<std::string> refused_hop;
  std::optional<std::string> file_error;
  const char* body_error = nullptr;
  bool out_of_memory = false;
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  std::unique_ptr<CURL, EasyDeleter> easy;  // declared last: cleaned up before what it points to
};

constexpr const char* kReplyTooLarge = "the reply is larger than the limit of 1 MiB (1048576 bytes)";
constexpr const char* kOutOfMemory = "out of memory";
constexpr const char* kClosedUnanswered =
    "the connection closed after the whole request went out; it is not sent again";
static_assert(HttpClient::kMaxReplyBytes == 1048576);

// The host curl itself will connect to for `address`, read by curl's own URL parser.
std::optional<std::string> curl_host_of(const std::string& address) {
  std::unique_ptr<CURLU, CurlUrlDeleter> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* raw = nullptr;
  if (curl_url_get(u.get(), CURLUPART_HOST, &raw, CURLU_PUNYCODE) != CURLUE_OK || !raw) return std::nullopt;
  const CurlString host(raw);
  return std::string(host.get());
}

// True when the reply whose headers just ended is a redirect curl will follow.
bool will_follow(CURL* easy, long status) {
  if (status < 300 || status >= 400) return false;
  curl_header* location = nullptr;
  if (curl_easy_header(easy, "Location", 0, CURLH_HEADER, -1, &location) != CURLHE_OK) return false;
  return location && location->value && *location->value;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  const std::string_view line(data, n);
  t.heard_reply = true;
  if (line == "\r\n" || line == "\n") {
    // The status as curl read it, not as we would: the two must not disagree.
    long status = 0;
    curl_easy_getinfo(t.easy.get(), CURLINFO_RESPONSE_CODE, &status);
    t.status_is_final = status >= 200 && !will_follow(t.easy.get(), status);
  }
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (n > HttpClient::kMaxReplyBytes - t.reply.size()) {
    t.body_error = kReplyTooLarge;
    return 0;  // anything but n ends the transfer
  }
  try {
    t.reply.append(data, n);
  } catch (...) {
    t.body_error = kOutOfMemory;
    return 0;
  }
  return n;
}

size_t on_read(char* out, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  try {
    auto got = t.request.body.read(out, size * count);
    if (!got) {
      t.file_error = std::move(got).error().text;
      return CURL_READFUNC_ABORT;
    }
    const std::size_t n = *got;
    t.body_read += n;
    if (t.body_read >= t.request.body.size()) t.body_read_whole = true;
    return n;
  } catch (...) {
    t.out_of_memory = true;
    return CURL_READFUNC_ABORT;
  }
}

int on_transfer_info(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
  auto& t = *static_cast<Transfer*>(user);
  if (ulnow == t.reported_sent) return 0;  // curl also calls while only waiting or downloading
  t.reported_sent = ulnow;
  try {
    t.request.on_progress(static_cast<std::uint64_t>(std::max<curl_off_t>(ulnow, 0)), t.request.body.size());
  } catch (...) {
    // Progress is a courtesy: a listener that fails does not end the transfer.
  }
  return 0;
}

int on_seek(void* user, curl_off_t offset, int origin) {
  auto& t = *static_cast<Transfer*>(user);
  if (origin != SEEK_SET || offset < 0) return CURL_SEEKFUNC_CANTSEEK;
  // curl starts a request again by itself when a reused connection closes unanswered; after the
  // whole body went out the host may have stored the image, so that is a failure, not a resend.
  // A redirect or an authentication challenge is an answer and may be followed.
  if (t.body_read_whole && !t.heard_reply) {
    t.resend_refused = true;
    return CURL_SEEKFUNC_FAIL;
  }
  if (!t.request.body.seek(static_cast<std::uint64_t>(offset))) return CURL_SEEKFUNC_FAIL;
  t.heard_reply = false;
  t.body_read = static_cast<std::uint64_t>(offset);
  t.body_read_whole = false;
  return CURL_SEEKFUNC_OK;
}

// Whether the address curl is about to contact may be; remembers a refusal.
bool hop_allowed(Transfer& t) {
  try {
    if (!t.request.hop_allowed) return true;
    char* current = nullptr;
    curl_easy_getinfo(t.easy.get(), CURLINFO_EFFECTIVE_URL, &current);
    const std::string address = current ? current : "";
    const std::optional<std::string> host = curl_host_of(address);
    if (host && t.request.hop_allowed(address, *host)) return true;
    t.refused_hop = address;
  } catch (...) {
    t.out_of_memory = true;
  }
  return false;
}

// Runs before curl sends each request, the first and every redirect hop, once
// the connection is ready (new or reused) and before any byte of the request goes out.
int on_prereq(void* user, char*, char*, int, int) {
  return hop_allowed(*static_cast<Transfer*>(user)) ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
}

// A new connection for a refused hop is not even opened.
curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address) {
  if (!hop_allowed(*static_cast<Transfer*>(user))) return CURL_SOCKET_BAD;
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// Whether the host may have the image: once a byte of the body has gone out, a failure is not
// safe to send again on its own. A time-out before that (connecting, the TLS handshake) is as
// harmless as a refused connection.
ErrorKind network_kind(const Transfer& t, CURLcode code) {
  curl_off_t sent = 0;
  if (t.easy) curl_easy_getinfo(t.easy.get(), CURLINFO_SIZE_UPLOAD_T, &sent);
  const bool body_went_out = t.status_is_final || sent > 0 || t.reported_sent > 0;
  if (!body_went_out) return ErrorKind::network_before_send;
  return code == CURLE_OPERATION_TIMEDOUT ? ErrorKind::timed_out : ErrorKind::network_after_send;
}

long final_status(const Transfer& t) {
  long status = 0;
  if (t.status_is_final && t.easy) curl_easy_getinfo(t.easy.get(), CURLINFO_RESPONSE_CODE, &status);
  return status;
}

HttpFailure transport_failure(const Transfer& t, CURLcode code) {
  using Stage = HttpFailure::Stage;
  if (t.file_error) return {Stage::kFile, Error(*t.file_error), ErrorKind::local_file};
  if (t.refused_hop) {
    return {Stage::kRequest,
            Error("error sending request", Error("redirect to a host that is not allowed", Error(*t.refused_hop))),
            ErrorKind::not_allowed};
  }
  const long status = final_status(t);
  if (t.body_error) {
    return {Stage::kBody, Error("error reading response body", Error(t.body_error)),
            t.body_error == kReplyTooLarge ? ErrorKind::reply_too_large : ErrorKind::internal, status};
  }
  const Stage stage = t.status_is_final ? Stage::kBody : Stage::kRequest;
  const std::string top = t.status_is_final ? "error reading response body" : "error sending request";
  if (t.out_of_memory) return {stage, Error(top, Error(kOutOfMemory)), ErrorKind::internal, status};
  const ErrorKind kind = network_kind(t, code);
  if (t.resend_refused) {
    return {stage, Error(top, Error(curl_easy_strerror(CURLE_GOT_NOTHING), Error(kClosedUnanswered))),
            ErrorKind::network_after_send, status};
  }
  const std::string detail = t.errbuf;
  if (detail.empty()) return {stage, Error(top, Error(curl_easy_strerror(code))), kind, status};
  return {stage, Error(top, Error(curl_easy_strerror(code), Error(detail))), kind, status};
}

// The Retry-After of the reply curl followed last, if it carried a readable one.
std::optional<long> retry_after_of(CURL* easy) {
  curl_header* header = nullptr;
  if (curl_easy_header(easy, "Retry-After", 0, CURLH_HEADER, -1, &header) != CURLHE_OK || !header || !header->value) {
    return std::nullopt;
  }
  try {
    return read_retry_after(header->value, static_cast<std::int64_t>(std::time(nullptr)));
  } catch (...) {
    return std::nullopt;  // a hint only: without it the reply is still whole
  }
}

long seconds_rounded_up(long ms) { return std::max(1L, (ms + 999) / 1000); }

}  // namespace

std::optional<long> read_retry_after(std::string_view value, std::int64_t now) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!value.empty() && blank(value.front())) value.remove_prefix(1);
  while (!value.empty() && blank(value.back())) value.remove_suffix(1);
  if (value.empty()) return std::nullopt;
  if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    constexpr long kCeiling = 1'000'000'000;  // past any pause worth waiting for; keeps the sum from overflowing
    long seconds = 0;
    for (char c : value) seconds = std::min(kCeiling, seconds * 10 + (c - '0'));
    return seconds;
  }
  const std::string date(value);
  const time_t at = curl_getdate(date.c_str(), nullptr);
  if (at == -1) return std::nullopt;
  return static_cast<long>(std::max<std::int64_t>(0, static_cast<std::int64_t>(at) - now));
}

struct HttpClient::Impl {
  std::unique_ptr<CURLM, MultiDeleter> multi;
  std::mutex mutex;
  std::vector<std::unique_ptr<Transfer>> incoming;              // guarded by mutex
  std::vector<Ticket> cancelled;                                // guarded by mutex
  Ticket last_ticket = 0;                                       // guarded by mutex
  bool stopping = false;                                        // guarded by mutex
  std::unordered_map<CURL*, std::unique_ptr<Transfer>> active;  // network thread only
  std::thread thread;
  std::mutex join_mutex;  // stop() may be called from two threads

  ~Impl() {
    multi.reset();
    curl_global_cleanup();
  }

  void run();
  void start(std::unique_ptr<Transfer> t);
  void finish(CURL* easy, CURLcode code);
  void cancel(Ticket ticket);
  void fail_all(std::vector<std::unique_ptr<Transfer>> pending);
};

namespace {

// Nothing was sent unless `kind` says otherwise.
void fail(Transfer& t, std::string text, ErrorKind kind = ErrorKind::network_before_send) {
  if (kind == ErrorKind::network_before_send) kind = network_kind(t, CURLE_OK);
  t.easy.reset();
  HttpDone done = std::move(t.done);
  done(HttpFailure{HttpFailure::Stage::kRequest, Error("error sending request", Error(std::move(text))), kind});
}

}  // namespace

void HttpClient::Impl::start(std::unique_ptr<Transfer> t) {
  t->easy.reset(curl_easy_init());
  if (!t->easy) return fail(*t, "could not create a curl handle");
  const std::string content_type = "Content-Type: " + t->request.content_type;
  curl_slist* list = curl_slist_append(nullptr, content_type.c_str());
  if (!list) return fail(*t, "out of memory");
  t->headers.reset(list);
  // curl would otherwise ask for 100-continue before large bodies.
  if (!curl_slist_append(list, "Expect:")) return fail(*t, "out of memory");

  CURL* e = t->easy.get();
  const PostRequest& r = t->request;
  CURLcode rc = CURLE_OK;
  const auto set = [&](CURLoption opt, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(e, opt, value);
  };
  set(CURLOPT_PRIVATE, static_cast<void*>(t.get()));
  set(CURLOPT_ERRORBUFFER, t->errbuf);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_URL, r.url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_USERAGENT, kUserAgent);
  set(CURLOPT_HTTPHEADER, t->headers.get());
  // The body is read from the file as it goes out, its length fixed up front.
  set(CURLOPT_POST, 1L);
  set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
  set(CURLOPT_READFUNCTION, &on_read);
  set(CURLOPT_READDATA, static_cast<void*>(t.get()));
  set(CURLOPT_SEEKFUNCTION, &on_seek);
  set(CURLOPT_SEEKDATA, static_cast<void*>(t.get()));
  set(CURLOPT_PREREQFUNCTION, &on_prereq);
  set(CURLOPT_PREREQDATA, static_cast<void*>(t.get()));
  set(CURLOPT_OPENSOCKETFUNCTION, &on_open_socket);
  set(CURLOPT_OPENSOCKETDATA, static_cast<void*>(t.get()));
  if (r.on_progress) {
    set(CURLOPT_XFERINFOFUNCTION, &on_transfer_info);
    set(CURLOPT_XFERINFODATA, static_cast<void*>(t.get()));
    set(CURLOPT_NOPROGRESS, 0L);
  }
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, kMaxRedirects);
  set(CURLOPT_CONNECTTIMEOUT_MS, r.connect_timeout_ms);
  set(CURLOPT_TIMEOUT_MS, r.total_timeout_ms);
  set(CURLOPT_MAXAGE_CONN, seconds_rounded_up(r.idle_lifetime_ms));
  // A proxy's CONNECT reply must not pass for the host's status.
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_HEADERFUNCTION, &on_header);
  set(CURLOPT_HEADERDATA, static_cast<void*>(t.get()));
  set(CURLOPT_WRITEFUNCTION, &on_body);
  set(CURLOPT_WRITEDATA, static_cast<void*>(t.get()));
  if (rc != CURLE_OK) return fail(*t, curl_easy_strerror(rc));
  const CURLMcode mrc = curl_multi_add_handle(multi.get(), e);
  if (mrc != CURLM_OK) return fail(*t, curl_multi_strerror(mrc));
  active.emplace(e, std::move(t));
}

void HttpClient::Impl::finish(CURL* easy, CURLcode code) {
  curl_multi_remove_handle(multi.get(), easy);
  auto it = active.find(easy);
  if (it == active.end()) return;
  std::unique_ptr<Transfer> t = std::move(it->second);
  active.erase(it);
  HttpOutcome outcome = HttpReply{};
  if (code == CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    outcome = HttpReply{status, std::move(t->reply), retry_after_of(easy)};
  } else {
    outcome = transport_failure(*t, code);
  }
  HttpDone done = std::move(t->done);
  t.reset();  // the body buffer goes before the caller continues
  done(std::move(outcome));
}

void HttpClient::Impl::cancel(Ticket ticket) {
  auto it =
      std::find_if(active.begin(), active.end(), [&](const auto& entry) { return entry.second->ticket == ticket; });
  if (it == active.end()) return;  // ended already
  curl_multi_remove_handle(multi.get(), it->first);
  std::unique_ptr<Transfer> t = std::move(it->second);
  active.erase(it);
  fail(*t, "the request was cancelled", ErrorKind::cancelled);
}

void HttpClient::Impl::fail_all(std::vector<std::unique_ptr<Transfer>> pending) {
  for (auto& [easy, t] : active) {
    curl_multi_remove_handle(multi.get(), easy);
    pending.push_back(std::move(t));
  }
  active.clear();
  for (auto& t : pending) fail(*t, "the HTTP client was shut down", ErrorKind::shutting_down);
}

void HttpClient::Impl::run() {
  for (;;) {
    std::vector<std::unique_ptr<Transfer>> fresh;
    std::vector<Ticket> ended;
    {
      std::lock_guard lock(mutex);
      fresh.swap(incoming);
      ended.swap(cancelled);
      if (stopping) return fail_all(std::move(fresh));
    }
    // Started first, so a request cancelled right after its post is found among the active ones.
    for (auto& t : fresh) start(std::move(t));
    for (Ticket ticket : ended) cancel(ticket);
    int running = 0;
    curl_multi_perform(multi.get(), &running);
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued)) {
      if (msg->msg == CURLMSG_DONE) finish(msg->easy_handle, msg->data.result);
    }
    curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
  }
}

Result<std::unique_ptr<HttpClient>> HttpClient::create() {
  const CURLcode g = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (g != CURLE_OK) return fail(ErrorKind::internal, curl_easy_strerror(g));
  auto impl = std::make_unique<Impl>();  // from here on its destructor undoes the global init
  impl->multi.reset(curl_multi_init());
  if (!impl->multi) return fail(ErrorKind::internal, "could not create a curl multi handle");
  if (curl_multi_setopt(impl->multi.get(), CURLMOPT_MAXCONNECTS, kMaxIdleConnections) != CURLM_OK ||
      curl_multi_setopt(impl->multi.get(), CURLMOPT_PIPELINING, CURLPIPE_NOTHING) != CURLM_OK) {
    return fail(ErrorKind::internal, "could not configure the connection pool");
  }
  try {
    Impl* raw = impl.get();
    impl->thread = std::thread([raw] { raw->run(); });
  } catch (const std::system_error& e) {
    return fail(ErrorKind::internal, std::string("could not start the network thread: ") + e.what());
  }
  return std::unique_ptr<HttpClient>(new HttpClient(std::move(impl)));
}

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpClient::~HttpClient() { stop(); }

void HttpClient::stop() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  curl_multi_wakeup(impl_->multi.get());
  std::lock_guard join_lock(impl_->join_mutex);
  if (impl_->thread.joinable()) impl_->thread.join();
}

HttpClient::Ticket HttpClient::post(PostRequest request, HttpDone done) {
  auto t = std::make_unique<Transfer>();
  t->request = std::move(request);
  t->done = std::move(done);
  Ticket ticket = 0;
  {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->stopping) {
      ticket = t->ticket = ++impl_->last_ticket;
      impl_->incoming.push_back(std::move(t));
      t = nullptr;
    }
  }
  if (t) {
    fail(*t, "the HTTP client was shut down");
    return 0;
  }
  curl_multi_wakeup(impl_->multi.get());
  return ticket;
}

void HttpClient::cancel(Ticket ticket) {
  if (ticket == 0) return;
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->stopping) return;  // stop() ends it anyway
    impl_->cancelled.push_back(ticket);
  }
  curl_multi_wakeup(impl_->multi.get());
}

}  // namespace corvane::upload
