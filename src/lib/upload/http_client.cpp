#include "upload/http_client.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include <curl/curl.h>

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

bool starts_with_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

std::string_view trim_header_value(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

struct Transfer {
  PostRequest request;
  HttpDone done;
  std::string reply;
  char errbuf[CURL_ERROR_SIZE] = {};
  long status = 0;
  bool status_is_final = false;  // the headers of a reply that is not followed are complete
  bool location_seen = false;
  std::optional<std::string> refused_redirect;
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  std::unique_ptr<CURL, EasyDeleter> easy;  // declared last: cleaned up before what it points to
};

bool is_redirect(long status) { return status >= 300 && status < 400; }

// Resolves `location` against the address being fetched, as curl does when following.
bool redirect_is_allowed(Transfer& t, std::string_view location) {
  if (!t.request.redirect_allowed) return true;
  char* current = nullptr;
  curl_easy_getinfo(t.easy.get(), CURLINFO_EFFECTIVE_URL, &current);
  std::unique_ptr<CURLU, CurlUrlDeleter> u(curl_url());
  const std::string loc(location);
  if (!u || !current || curl_url_set(u.get(), CURLUPART_URL, current, 0) != CURLUE_OK ||
      curl_url_set(u.get(), CURLUPART_URL, loc.c_str(), CURLU_URLENCODE | CURLU_ALLOW_SPACE) != CURLUE_OK) {
    t.refused_redirect = loc;
    return false;
  }
  char* full_raw = nullptr;
  char* host_raw = nullptr;
  curl_url_get(u.get(), CURLUPART_URL, &full_raw, 0);
  curl_url_get(u.get(), CURLUPART_HOST, &host_raw, 0);
  const CurlString full(full_raw), host(host_raw);
  const std::string full_text = full ? full.get() : loc;
  if (!full || !host || !t.request.redirect_allowed(full_text, host.get())) {
    t.refused_redirect = full_text;
    return false;
  }
  return true;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  const std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // A new reply begins (after a redirect or an interim 1xx).
    const std::size_t sp = line.find(' ');
    t.status = 0;
    if (sp != std::string_view::npos) {
      for (std::size_t i = sp + 1; i < line.size() && i < sp + 4 && std::isdigit(static_cast<unsigned char>(line[i])); ++i)
        t.status = t.status * 10 + (line[i] - '0');
    }
    t.status_is_final = false;
    t.location_seen = false;
  } else if (line == "\r\n" || line == "\n") {
    t.status_is_final = t.status >= 200 && !(is_redirect(t.status) && t.location_seen);
  } else if (is_redirect(t.status) && starts_with_ci(line, "location:")) {
    const std::string_view value = trim_header_value(line.substr(9));
    if (!value.empty()) {
      t.location_seen = true;
      if (!redirect_is_allowed(t, value)) return 0;  // aborts before curl follows it
    }
  }
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  t.reply.append(data, size * count);
  return size * count;
}

Error transport_error(const Transfer& t, CURLcode code) {
  const std::string top = t.status_is_final ? "error reading response body" : "error sending request";
  if (t.refused_redirect) {
    return Error(top, Error("redirect to a host that is not allowed", Error(*t.refused_redirect)));
  }
  const std::string detail = t.errbuf;
  if (detail.empty()) return Error(top, Error(curl_easy_strerror(code)));
  return Error(top, Error(curl_easy_strerror(code), Error(detail)));
}

long seconds_rounded_up(long ms) { return std::max(1L, (ms + 999) / 1000); }

}  // namespace

struct HttpClient::Impl {
  std::unique_ptr<CURLM, MultiDeleter> multi;
  std::mutex mutex;
  std::vector<std::unique_ptr<Transfer>> incoming;  // guarded by mutex
  bool stopping = false;                            // guarded by mutex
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
  void fail_all(std::vector<std::unique_ptr<Transfer>> pending);
};

namespace {

void fail(Transfer& t, std::string text) {
  t.easy.reset();
  HttpDone done = std::move(t.done);
  done(HttpFailure{HttpFailure::Stage::kRequest, Error("error sending request", Error(std::move(text)))});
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
  set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
  set(CURLOPT_POSTFIELDS, r.body.data());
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
    outcome = HttpReply{status, std::move(t->reply)};
  } else {
    const auto stage = t->status_is_final ? HttpFailure::Stage::kBody : HttpFailure::Stage::kRequest;
    outcome = HttpFailure{stage, transport_error(*t, code)};
  }
  HttpDone done = std::move(t->done);
  t.reset();  // the body buffer goes before the caller continues
  done(std::move(outcome));
}

void HttpClient::Impl::fail_all(std::vector<std::unique_ptr<Transfer>> pending) {
  for (auto& [easy, t] : active) {
    curl_multi_remove_handle(multi.get(), easy);
    pending.push_back(std::move(t));
  }
  active.clear();
  for (auto& t : pending) fail(*t, "the HTTP client was shut down");
}

void HttpClient::Impl::run() {
  for (;;) {
    std::vector<std::unique_ptr<Transfer>> fresh;
    {
      std::lock_guard lock(mutex);
      fresh.swap(incoming);
      if (stopping) return fail_all(std::move(fresh));
    }
    for (auto& t : fresh) start(std::move(t));
    int running = 0;
    curl_multi_perform(multi.get(), &running);
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued)) {
      if (msg->msg == CURLMSG_DONE) finish(msg->easy_handle, msg->data.result);
    }
    curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
  }
}

std::variant<std::unique_ptr<HttpClient>, std::string> HttpClient::create() {
  const CURLcode g = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (g != CURLE_OK) return std::string(curl_easy_strerror(g));
  auto impl = std::make_unique<Impl>();  // from here on its destructor undoes the global init
  impl->multi.reset(curl_multi_init());
  if (!impl->multi) return std::string("could not create a curl multi handle");
  if (curl_multi_setopt(impl->multi.get(), CURLMOPT_MAXCONNECTS, kMaxIdleConnections) != CURLM_OK ||
      curl_multi_setopt(impl->multi.get(), CURLMOPT_PIPELINING, CURLPIPE_NOTHING) != CURLM_OK) {
    return std::string("could not configure the connection pool");
  }
  try {
    Impl* raw = impl.get();
    impl->thread = std::thread([raw] { raw->run(); });
  } catch (const std::system_error& e) {
    return std::string("could not start the network thread: ") + e.what();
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

void HttpClient::post(PostRequest request, HttpDone done) {
  auto t = std::make_unique<Transfer>();
  t->request = std::move(request);
  t->done = std::move(done);
  {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->stopping) {
      impl_->incoming.push_back(std::move(t));
      t = nullptr;
    }
  }
  if (t) return fail(*t, "the HTTP client was shut down");
  curl_multi_wakeup(impl_->multi.get());
}

}  // namespace corvane::upload
