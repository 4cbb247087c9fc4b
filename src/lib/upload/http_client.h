// The HTTP client: one network thread running a curl multi loop for every
// request, so connections to the host are pooled and reused between uploads.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "upload/error_chain.h"
#include "upload/multipart_body.h"

namespace corvane::upload {

struct PostRequest {
  std::string url;
  std::string content_type;
  RequestBody body;
  long connect_timeout_ms = 30'000;
  long total_timeout_ms = 300'000;
  long idle_lifetime_ms = 60'000;
  // Asked for every redirect target (the resolved address and the host curl
  // would connect to); a refused one ends the request before it is followed.
  std::function<bool(const std::string& url, const std::string& host)> redirect_allowed;
};

struct HttpReply {
  long status = 0;
  std::string body;  // the raw bytes
};

struct HttpFailure {
  // kRequest: no final status arrived; kBody: the status came, its body did not.
  enum class Stage { kRequest, kBody } stage;
  Error error;
};

using HttpOutcome = std::variant<HttpReply, HttpFailure>;
using HttpDone = std::function<void(HttpOutcome)>;

class HttpClient {
 public:
  static constexpr const char* kUserAgent = "CorvaneDesktopUploader/1.0";
  static constexpr long kMaxRedirects = 10;
  static constexpr long kMaxIdleConnections = 10;

  // Sets up curl and starts the network thread; the error text says why not.
  static std::variant<std::unique_ptr<HttpClient>, std::string> create();
  ~HttpClient();  // stop(), if not done yet
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Fails every transfer in flight and every later post (each told so), then
  // joins the network thread. Safe to call more than once.
  void stop();

  // Queues the POST; `done` runs exactly once, on the network thread (or at
  // once, on this thread, after stop()).
  void post(PostRequest request, HttpDone done);

  struct Impl;

 private:
  explicit HttpClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::upload
