/*
 * Checks that shutting down an engine answers every dispatched upload exactly once, whether its
 * request had gone out or was still waiting for a slot. A mute local server keeps uploads pending
 * until then. Replies arrive through callbacks, are collected per call under a mutex and are then
 * counted by their error text. A call dispatched after the shutdown must be refused.
 */
#include "bridge/engine.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace corvane;
using bridge::Reply;

// A host that takes every connection and never answers, so uploads stay in flight.
class SilentHost {
 public:
  SilentHost() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // sin_port stays 0, so the kernel picks a free port, and getsockname reads it back below.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 256) != 0) std::abort();
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~SilentHost() {
    // The order matters: clients_ has no lock, so it is read only after join has ended the thread
    // that fills it, and fd_ is closed once nothing polls it.
    stop_ = true;
    thread_.join();
    for (int c : clients_) close(c);
    close(fd_);
  }
  int port() const { return port_; }
  int connections() const { return accepted_; }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The 20 ms timeout brings the loop back to stop_ when nobody connects; without it the join
      // could block forever.
      if (poll(&p, 1, 20) <= 0) continue;
      const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      clients_.push_back(c);
      ++accepted_;
    }
  }
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::vector<int> clients_;
  std::thread thread_;
};

TEST(Engine, ShutdownAnswersEveryUploadInFlightAndWaitingOnce) {
  SilentHost host;
  const auto dir = std::filesystem::temp_directory_path() / ("corvane-engine-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "a.png").string();
  std::ofstream(file) << "\x89PNG not really";

  Settings settings = Settings::from_build();
  settings.allowed_hosts = {"localhost"};
  settings.connect_timeout_ms = 60'000;
  settings.total_timeout_ms = 600'000;  // nothing but the shutdown may end these uploads

  constexpr int kCalls = 110;
  // Declared before the engine so that they outlive it, as the callbacks refer to both.
  std::mutex m;
  std::map<int, std::vector<Reply>> answers;
  {
    bridge::Engine engine(settings, 2);
    const std::string api = "http://localhost:" + std::to_string(host.port()) + "/api/1/upload";
    for (int i = 0; i < kCalls; ++i) {
      const nlohmann::json args = {{"filePath", file}, {"apiUrl", api}, {"apiKey", "k"}};
      engine.dispatch("upload_image", args.dump(), [&, i](Reply r) {
        std::lock_guard lock(m);
        answers[i].push_back(std::move(r));
      });
    }
    // Wait until the ten slots are taken and their requests reached the host.
    for (int spins = 0; host.connections() < 10 && spins < 3000; ++spins)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The wait gives up after 3000 rounds of 10 ms, about 30 seconds.
    ASSERT_EQ(host.connections(), 10);
    {
      std::lock_guard lock(m);
      EXPECT_TRUE(answers.empty());
    }
    engine.shutdown();

    std::lock_guard lock(m);
    ASSERT_EQ(answers.size(), static_cast<std::size_t>(kCalls));
    int aborted = 0, refused = 0;
    for (const auto& [i, list] : answers) {
      ASSERT_EQ(list.size(), 1u) << "call " << i;
      // A failed upload is still an ok reply; the failure sits inside its JSON.
      ASSERT_TRUE(list[0].ok) << list[0].error;
      const auto result = nlohmann::json::parse(list[0].json);
      EXPECT_FALSE(result["success"].get<bool>());
      const std::string error = result["error"];
      if (error == "Concurrency queue error") {
        ++refused;
      } else {
        EXPECT_NE(error.find("the HTTP client was shut down"), std::string::npos) << error;
        ++aborted;
      }
    }
    // Ten uploads held a slot, and 110 - 10 = 100 were waiting.
    EXPECT_EQ(aborted, 10);
    EXPECT_EQ(refused, kCalls - 10);

    std::optional<Reply> late;
    // late is read right after this call, so the refusal must come before dispatch returns. The
    // callback must not lock m, which this thread still holds.
    engine.dispatch("expand_image_paths", R"({"paths":[]})", [&](Reply r) { late = std::move(r); });
    ASSERT_TRUE(late);
    EXPECT_FALSE(late->ok);
    EXPECT_EQ(late->error, "command expand_image_paths refused: the application is shutting down");
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
