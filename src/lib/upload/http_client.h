// The HTTP client: one network thread running a curl multi loop for every
// request, so connections to the host are pooled and reused between uploads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "result/result.h"
#include "upload/error_chain.h"
#include "upload/multipart_body.h"

namespace corvane::upload {

struct PostRequest {
  std::string url;
  std::string content_type;
  UploadBody body;
  long connect_timeout_ms = 30'000;
  long total_timeout_ms = 300'000;
  long idle_lifetime_ms = 60'000;
  // Asked before every request curl is about to send, the first and each redirect
  // hop, with the address and the host curl read from it; a refused one ends the
  // call before any byte of that request is sent.
  std::function<bool(const std::string& url, const std::string& curl_host)> hop_allowed;
  // When set, called on the network thread each time more of the body has gone
  // out: bytes sent so far (counted from 0 again if a redirect resends the form)
  // and the body's size.
  std::function<void(std::uint64_t sent, std::uint64_t total)> on_progress;
};

struct HttpReply {
  long status = 0;
  std::string body;  // the raw bytes
  // The reply's Retry-After (delay seconds, or an HTTP date counted from now, never below 0),
  // when it had a readable one.
  std::optional<long> retry_after_seconds;
};

// A Retry-After value as seconds from `now`: "120", or an HTTP date; nothing when it is neither.
std::optional<long> read_retry_after(std::string_view value, std::int64_t now);

struct HttpFailure {
  // kRequest: no final status arrived; kBody: the status came, its body did not;
  // kFile: the local file could not be read to its end while it was sent.
  enum class Stage { kRequest, kBody, kFile } stage;
  Error error;
  // What went wrong, for a retry's sake: whether any of the body had gone out, a time-out, ...
  ErrorKind kind = ErrorKind::network_before_send;
  // The reply's status when its headers had come (stage kBody), else 0.
  long status = 0;
};

using HttpOutcome = std::variant<HttpReply, HttpFailure>;
using HttpDone = std::function<void(HttpOutcome)>;

class HttpClient {
 public:
  static constexpr const char* kUserAgent = "CorvaneDesktopUploader/1.0";
  static constexpr long kMaxRedirects = 10;
  static constexpr long kMaxIdleConnections = 10;
  // Some 500 times a real reply (about 2 KB); past it the reply is refused rather than held.
  static constexpr std::size_t kMaxReplyBytes = 1u << 20;

  // Sets up curl and starts the network thread; the error text says why not.
  static Result<std::unique_ptr<HttpClient>> create();
  ~HttpClient();  // stop(), if not done yet
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Fails every transfer in flight and every later post (each told so), then
  // joins the network thread. Safe to call more than once.
  void stop();

  // Names one posted request, for cancel(); 0 names none.
  using Ticket = std::uint64_t;

  // Queues the POST; `done` runs exactly once, on the network thread (or at
  // once, on this thread, after stop()), so it should hand anything slow to
  // another thread. Returns the request's ticket (0 when it failed at once).
  Ticket post(PostRequest request, HttpDone done);

  // Ends the request on the network thread (its connection is dropped and
  // `done` hears that it was cancelled); nothing when it has already ended.
  void cancel(Ticket ticket);

  struct Impl;

 private:
  explicit HttpClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::upload
