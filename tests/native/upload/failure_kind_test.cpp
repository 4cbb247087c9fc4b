// Each way an upload fails carries its kind: whether the host may have the image decides whether
// it may be sent again on its own.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "runtime/blocking_pool.h"
#include "upload/http_client.h"
#include "upload/upload_image.h"
#include "upload/upload_objects.h"

namespace corvane::upload {
namespace {

// One connection on a loopback port, served by `serve` (given the socket) on its own thread.
class OneShotHost {
 public:
  template <typename Serve>
  explicit OneShotHost(Serve serve) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(listener_, 1), 0);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this, serve] {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      serve(fd);
      ::close(fd);
    });
  }
  ~OneShotHost() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  std::string url() const { return "http://localhost:" + std::to_string(port_) + "/api/1/upload"; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// Reads the request up to the end of its body (a multipart form ends with its closing boundary).
void read_request(int fd) {
  std::string got;
  char buf[4096];
  while (got.find("--\r\n", got.find("\r\n\r\n") + 4) == std::string::npos) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return;
    got.append(buf, static_cast<std::size_t>(n));
  }
}

void write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

std::string reply(int status, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) +
         " X\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

class FailureKinds : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("corvane-kinds-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    image_ = (dir_ / "a.png").string();
    std::ofstream(image_) << "\x89PNG\r\n\x1a\n not really an image";
    settings_.allowed_hosts = {"localhost"};
    settings_.total_timeout_ms = 1000;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  UploadResult upload_to(const std::string& api_url, const std::string& file) {
    runtime::BlockingPool pool(1);
    UploadObjects objects;
    std::promise<Result<UploadResult>> got;
    upload_image({file, api_url, "k", std::nullopt, false, std::nullopt, std::nullopt, {}, std::nullopt},
                 {settings_, pool, objects}, [&](Result<UploadResult> r) { got.set_value(std::move(r)); });
    Result<UploadResult> r = got.get_future().get();
    objects.stop_client();
    EXPECT_TRUE(r.ok());
    return r ? *r : UploadResult{};
  }

  Settings settings_;
  std::filesystem::path dir_;
  std::string image_;
};

TEST_F(FailureKinds, TheHostsAnswers) {
  struct Case {
    int status;
    std::string body;
    ErrorKind kind;
    std::string error;
  };
  const Case cases[] = {
      // A busy host or a gateway: the image was not stored, whatever the body says.
      {503, R"({"status_code":503,"error":{"message":"Over capacity"}})", ErrorKind::host_refused, "Over capacity"},
      {502, "<html>Bad gateway</html>", ErrorKind::host_refused, "Server returned non-JSON response (HTTP 502)"},
      {500, R"({"status_code":500})", ErrorKind::host_refused, "Upload failed (HTTP 500)"},
      {500, "<html>Internal error</html>", ErrorKind::reply_unreadable, "Server returned non-JSON response (HTTP 500)"},
      // Chevereto's answer to a key it does not accept stays the host's own message.
      {400, R"({"status_code":400,"error":{"message":"Guest API is disabled.","code":400}})", ErrorKind::host_message,
       "Guest API is disabled."},
  };
  for (const Case& c : cases) {
    OneShotHost host([&](int fd) {
      read_request(fd);
      write_all(fd, reply(c.status, c.body));
    });
    const UploadResult r = upload_to(host.url(), image_);
    EXPECT_FALSE(r.success) << c.body;
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(error_code(r.error_kind), error_code(c.kind)) << c.body;
    EXPECT_EQ(r.http_status, c.status) << c.body;
  }
}

TEST_F(FailureKinds, TheConnectionAndTheFile) {
  {
    // Nobody listens: nothing was sent, so sending again is safe. A port bound and never listened
    // on refuses connections.
    const int unused = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(unused, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ::getsockname(unused, reinterpret_cast<sockaddr*>(&addr), &len);
    const int port = ntohs(addr.sin_port);
    const UploadResult r = upload_to("http://localhost:" + std::to_string(port) + "/api/1/upload", image_);
    EXPECT_EQ(error_code(r.error_kind), error_code(ErrorKind::network_before_send)) << r.error.value_or("");
    ::close(unused);
  }
  {
    // The whole body went out and the connection closed: the host may have stored the image.
    OneShotHost host([](int fd) { read_request(fd); });
    const UploadResult r = upload_to(host.url(), image_);
    EXPECT_EQ(error_code(r.error_kind), error_code(ErrorKind::network_after_send)) << r.error.value_or("");
  }
  {
    // The body went out and no answer came within the time allowed.
    OneShotHost host([&](int fd) {
      read_request(fd);
      char c;
      (void)::read(fd, &c, 1);  // until the client gives up
    });
    const UploadResult r = upload_to(host.url(), image_);
    EXPECT_EQ(error_code(r.error_kind), error_code(ErrorKind::timed_out)) << r.error.value_or("");
  }
  {
    const UploadResult r = upload_to("http://localhost:9/api/1/upload", (dir_ / "missing.png").string());
    EXPECT_EQ(error_code(r.error_kind), error_code(ErrorKind::local_file)) << r.error.value_or("");
  }
  {
    const UploadResult r = upload_to("https://elsewhere.test/api/1/upload", image_);
    EXPECT_EQ(error_code(r.error_kind), error_code(ErrorKind::not_allowed)) << r.error.value_or("");
  }
}

TEST(RetryAfter, SecondsOrAnHttpDate) {
  // 1994-11-06 08:49:37 UTC, the date of RFC 9110's examples.
  const std::int64_t now = 784111777;
  struct Case {
    const char* value;
    std::optional<long> seconds;
  };
  const Case cases[] = {
      {"120", 120},
      {" 7\r\n", 7},
      {"0", 0},
      {"99999999999999999999", 1'000'000'000},
      {"Sun, 06 Nov 1994 08:49:47 GMT", 10},
      {"Sunday, 06-Nov-94 08:50:37 GMT", 60},
      {"Sun Nov  6 08:49:42 1994", 5},
      {"Sun, 06 Nov 1994 08:00:00 GMT", 0},  // already past
      {"-5", std::nullopt},
      {"soon", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(read_retry_after(c.value, now), c.seconds) << c.value;
}

}  // namespace
}  // namespace corvane::upload
