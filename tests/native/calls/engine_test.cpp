/*
 * Runs uploads against a local listener that accepts connections and stays silent, so an upload it
 * holds ends only when the test cancels it or shuts the engine down. The number of accepted
 * connections shows how many uploads have been given one of the ten slots, and the answers
 * collected per upload show that none is answered twice. The tests first wait for the expected
 * connections and only then cancel or shut down, since acting earlier would race with uploads that
 * are still connecting. Callbacks run on other threads, so the collected answers are guarded by a
 * mutex.
 */
#include "calls/engine.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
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
#include <optional>
#include <thread>
#include <vector>

namespace {

using namespace corvane;
using calls::Reply;

// A host that takes every connection and never answers, so uploads stay in flight.
class SilentHost {
 public:
  SilentHost() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed address leaves the port at 0, so the system picks a free one, and getsockname
    // below reads it back.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 256) != 0) std::abort();
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Started last, because serve() polls fd_, which must be listening by then.
    thread_ = std::thread([this] { serve(); });
  }
  ~SilentHost() {
    stop_ = true;
    // Joined before anything is closed: serve() polls fd_ and appends to clients_ without a lock,
    // so both may be touched here only once it has ended.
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
      // The 20 ms limit bounds how long the destructor waits for the loop to see stop_.
      if (poll(&p, 1, 20) <= 0) continue;
      const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      // Kept open until the destructor runs; closing it here would end the upload that is meant to
      // hang.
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
  // Has to contain the host of the upload address below, or the uploads would be refused before
  // they connect.
  settings.allowed_hosts = {"localhost"};
  settings.connect_timeout_ms = 60'000;
  settings.total_timeout_ms = 600'000;  // nothing but the shutdown may end these uploads

  // Ten uploads fill the slots and the other 100 wait in line.
  constexpr int kCalls = 110;
  std::mutex m;
  // Each call keeps a list, so a second answer shows up instead of overwriting the first. Both the
  // map and its mutex are declared outside the engine's block and so outlive the callbacks.
  std::map<int, std::vector<Reply>> answers;
  {
    calls::Engine engine(settings, 2);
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
    // The loop above gives up after 3000 * 10 ms = 30 s, and it can also overshoot if more than
    // ten get through; this catches both.
    ASSERT_EQ(host.connections(), 10);
    {
      // Has its own scope because the callbacks take m as well: holding it across shutdown() would
      // block the answers that shutdown has to deliver.
      std::lock_guard lock(m);
      EXPECT_TRUE(answers.empty());
    }
    engine.shutdown();

    std::lock_guard lock(m);
    // Read with no further wait, so the answers must have arrived by the time shutdown() returns.
    ASSERT_EQ(answers.size(), static_cast<std::size_t>(kCalls));
    int aborted = 0, refused = 0;
    for (const auto& [i, list] : answers) {
      ASSERT_EQ(list.size(), 1u) << "call " << i;
      ASSERT_TRUE(list[0].ok) << list[0].error;
      const auto result = nlohmann::json::parse(list[0].json);
      EXPECT_FALSE(result["success"].get<bool>());
      const std::string error = result["error"];
      // The error text tells the two groups apart: uploads still in line get the queue error, and
      // those already sent to the host get the one about the HTTP client.
      if (error == "Concurrency queue error") {
        ++refused;
      } else {
        EXPECT_NE(error.find("the HTTP client was shut down"), std::string::npos) << error;
        ++aborted;
      }
    }
    EXPECT_EQ(aborted, 10);
    EXPECT_EQ(refused, kCalls - 10);

    std::optional<Reply> late;
    // The callback writes a local without a lock, which works only because the refusal comes
    // inside dispatch itself.
    engine.dispatch("expand_image_paths", R"({"paths":[]})", [&](Reply r) { late = std::move(r); });
    ASSERT_TRUE(late);
    EXPECT_FALSE(late->ok);
    EXPECT_EQ(late->error, "command expand_image_paths refused: the application is shutting down");
  }
  std::filesystem::remove_all(dir);
}

// One upload per call, answered into `answers` by id; waits with a deadline.
class Uploads {
 public:
  explicit Uploads(calls::Engine& engine, std::string api, std::string file)
      : engine_(engine), api_(std::move(api)), file_(std::move(file)) {}

  void start(const std::string& id) {
    const nlohmann::json args = {{"filePath", file_}, {"apiUrl", api_}, {"apiKey", "k"}, {"uploadId", id}};
    // The callback holds `this`. The tests declare their Uploads after the engine, so it is
    // destroyed first; their closing engine.shutdown() gets pending uploads answered while it
    // still exists.
    engine_.dispatch("upload_image", args.dump(), [this, id](Reply r) {
      std::lock_guard lock(m_);
      answers_[id].push_back(std::move(r));
    });
  }
  // True only if the engine answered JSON true. An id it does not know gives false, which is still
  // an ok reply.
  bool cancel(const std::string& id) {
    std::optional<Reply> got;
    engine_.dispatch("cancel_upload", nlohmann::json{{"uploadId", id}}.dump(), [&](Reply r) { got = std::move(r); });
    EXPECT_TRUE(got && got->ok);  // answered at once
    return got && got->ok && got->json == "true";
  }
  std::vector<Reply> of(const std::string& id) {
    std::lock_guard lock(m_);
    // Asking for an id that has no answers adds an empty list to the map, which is why answered()
    // counts only lists that hold something.
    return answers_[id];
  }
  std::size_t answered() {
    std::lock_guard lock(m_);
    std::size_t n = 0;
    for (auto& [id, list] : answers_) n += !list.empty();
    return n;
  }

 private:
  calls::Engine& engine_;
  std::string api_, file_;
  std::mutex m_;
  std::map<std::string, std::vector<Reply>> answers_;
};

template <typename Ok>
bool eventually(Ok ok) {
  // Polls for about 30 s, with one last look after the final sleep.
  for (int spins = 0; spins < 3000; ++spins) {
    if (ok()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return ok();
}

std::string error_of(const Reply& r) {
  // The prefix keeps a refused command from being mistaken for an upload that ran and failed. A
  // successful upload gives an empty text.
  if (!r.ok) return "command failed: " + r.error;
  const auto result = nlohmann::json::parse(r.json);
  return result["success"].get<bool>() ? "" : result["error"].get<std::string>();
}

class EngineCancel : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("corvane-cancel-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    file_ = (dir_ / "a.png").string();
    std::ofstream(file_) << "\x89PNG not really";
    settings_ = Settings::from_build();
    settings_.allowed_hosts = {"localhost"};
    settings_.connect_timeout_ms = 60'000;
    settings_.total_timeout_ms = 600'000;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string api() const { return "http://localhost:" + std::to_string(host_.port()) + "/api/1/upload"; }

  // Built anew for each test, so its connection count starts at 0, and it outlives the engine,
  // which is a local of the test.
  SilentHost host_;
  std::filesystem::path dir_;
  std::string file_;
  Settings settings_;
};

TEST_F(EngineCancel, InFlightUploadAnswersOnceAndItsSlotGoesToTheNextInLine) {
  calls::Engine engine(settings_, 2);
  Uploads uploads(engine, api(), file_);
  for (int i = 0; i < 10; ++i) uploads.start("u" + std::to_string(i));
  ASSERT_TRUE(eventually([&] { return host_.connections() == 10; }));
  uploads.start("next");  // waits: all ten slots are held by the host
  // A missing connection can only be shown by waiting: if the slot limit did not hold, `next`
  // would reach the host in this time.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(host_.connections(), 10);

  EXPECT_TRUE(uploads.cancel("u3"));
  // Answered by the cancel itself, not by the network thread later.
  ASSERT_EQ(uploads.of("u3").size(), 1u);
  EXPECT_EQ(error_of(uploads.of("u3")[0]), "Upload cancelled");
  // The count never goes down when an upload ends, so 11 is the first ten plus the one that took
  // the freed slot.
  EXPECT_TRUE(eventually([&] { return host_.connections() == 11; })) << "the freed slot went to the waiting upload";
  EXPECT_FALSE(uploads.cancel("u3")) << "a cancelled upload is finished";
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(uploads.of("u3").size(), 1u) << "the aborted transfer does not answer again";
  EXPECT_EQ(uploads.answered(), 1u);

  // By now `next` holds a slot, so this cancels a transfer in flight, not a waiter.
  EXPECT_TRUE(uploads.cancel("next"));
  EXPECT_EQ(error_of(uploads.of("next").at(0)), "Upload cancelled");
  engine.shutdown();
  for (int i = 0; i < 10; ++i) EXPECT_EQ(uploads.of("u" + std::to_string(i)).size(), 1u);
}

TEST_F(EngineCancel, WaiterCancelledBeforeItsSlotNeverReachesTheHost) {
  calls::Engine engine(settings_, 2);
  Uploads uploads(engine, api(), file_);
  for (int i = 0; i < 10; ++i) uploads.start("u" + std::to_string(i));
  ASSERT_TRUE(eventually([&] { return host_.connections() == 10; }));
  uploads.start("w1");
  uploads.start("w2");
  EXPECT_TRUE(uploads.cancel("w1"));
  ASSERT_EQ(uploads.of("w1").size(), 1u);
  EXPECT_EQ(error_of(uploads.of("w1")[0]), "Upload cancelled");
  EXPECT_FALSE(uploads.cancel("w1"));

  // One slot frees: it goes to w2, the next in line, and w1 is not there to take another.
  EXPECT_TRUE(uploads.cancel("u0"));
  ASSERT_TRUE(eventually([&] { return host_.connections() == 11; }));
  // Frees a second slot with nobody left in line. Had w1 still been queued, the host would see a
  // twelfth connection.
  EXPECT_TRUE(uploads.cancel("u1"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(host_.connections(), 11);
  EXPECT_EQ(uploads.of("w1").size(), 1u);
  EXPECT_TRUE(uploads.of("w2").empty()) << "w2 is in flight";
  engine.shutdown();
}

TEST_F(EngineCancel, UnknownAndFinishedIdsAnswerFalseAndALiveIdIsNotTakenTwice) {
  calls::Engine engine(settings_, 2);
  Uploads refused(engine, "https://not-allowed.test/api/1/upload", file_);
  refused.start("done");  // refused by the address check: answered at once
  ASSERT_EQ(refused.of("done").size(), 1u);
  // False both for an upload that has finished and for an id never used, and neither adds an
  // answer.
  EXPECT_FALSE(refused.cancel("done"));
  EXPECT_FALSE(refused.cancel("never-started"));
  EXPECT_EQ(refused.of("done").size(), 1u);

  Uploads uploads(engine, api(), file_);
  uploads.start("same");
  ASSERT_TRUE(eventually([&] { return host_.connections() == 1; }));
  uploads.start("same");
  ASSERT_EQ(uploads.of("same").size(), 1u) << "refused at once";
  // Entry 0 is the refusal of the second start, because the first upload is still silent.
  const Reply second = uploads.of("same")[0];
  EXPECT_FALSE(second.ok);
  EXPECT_EQ(second.error,
            "invalid args `uploadId` for command `upload_image`: another upload with this id has not answered yet");
  EXPECT_TRUE(uploads.cancel("same")) << "the first upload still runs under the id";
  // The refusal plus the cancellation; the third start below therefore answers at index 2.
  EXPECT_EQ(uploads.of("same").size(), 2u);
  // Answered, the id is free again.
  uploads.start("same");
  ASSERT_TRUE(eventually([&] { return host_.connections() == 2; }));
  EXPECT_TRUE(uploads.cancel("same"));
  EXPECT_EQ(error_of(uploads.of("same").at(2)), "Upload cancelled");
  engine.shutdown();
}

}  // namespace
