#include "upload/upload_image.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "upload/build_once.h"
#include "upload/shared_objects.h"

namespace corvane::upload {
namespace {

Settings loopback_settings() {
  Settings s;
  s.guest_api_url = "http://localhost:9/api/1/upload";
  s.guest_api_key = "k";
  s.allowed_hosts = {"localhost"};
  return s;
}

TEST(BuildOnce, FailedBuildIsRetriedAndSuccessKept) {
  int calls = 0;
  BuildOnce<int> once([&]() -> BuildOnce<int>::Built {
    if (++calls == 1) return std::string("no TLS");
    return std::make_unique<int>(42);
  });
  auto first = once.get();
  ASSERT_TRUE(std::holds_alternative<std::string>(first));
  EXPECT_EQ(std::get<std::string>(first), "no TLS");
  auto second = once.get();
  ASSERT_TRUE(std::holds_alternative<int*>(second));
  EXPECT_EQ(*std::get<int*>(second), 42);
  EXPECT_EQ(std::get<int*>(once.get()), std::get<int*>(second));
  EXPECT_EQ(calls, 2);
}

TEST(BuildOnce, CallersArrivingTogetherShareOneBuild) {
  std::atomic<int> calls = 0;
  BuildOnce<int> once([&]() -> BuildOnce<int>::Built {
    ++calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return std::make_unique<int>(7);
  });
  std::vector<std::thread> threads;
  std::vector<int*> got(8);
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { got[i] = std::get<int*>(once.get()); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(calls, 1);
  for (int* p : got) EXPECT_EQ(p, got[0]);
}

TEST(SharedObjects, CreatedOnceWithTenSlots) {
  EXPECT_EQ(&get_semaphore(), &get_semaphore());
  EXPECT_EQ(get_semaphore().available(), 10u);
  auto a = get_client(), b = get_client();
  ASSERT_TRUE(std::holds_alternative<HttpClient*>(a));
  EXPECT_EQ(std::get<HttpClient*>(a), std::get<HttpClient*>(b));
}

TEST(UploadImage, RefusedAddressAnswersAtOnceAndTakesNoSlot) {
  const Settings settings = loopback_settings();
  runtime::BlockingPool pool(1);
  std::optional<UploadOutcome> got;
  UploadArgs args{"/no/such/file.png", "  https://evil.test/api/1/upload", "k", std::nullopt, false};
  upload_image(args, settings, pool, [&](UploadOutcome o) { got = std::move(o); });
  ASSERT_TRUE(got);  // answered before upload_image returned
  const auto& r = std::get<UploadResult>(*got);
  EXPECT_EQ(r.error, "Please check the valid API URL in your account dashboard");
  EXPECT_EQ(r.file_name, "file.png");
  EXPECT_EQ(get_semaphore().available(), 10u);
}

// A closed semaphore is never produced by the program; a forked child closes
// the process-wide one so that the other tests keep theirs.
TEST(UploadImageDeathTest, ClosedSemaphoreIsAQueueError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const Settings settings = loopback_settings();
        runtime::BlockingPool pool(1);
        get_semaphore().close();
        std::optional<UploadOutcome> got;
        upload_image({"/no/such/file.png", "http://localhost:9/api/1/upload", "k", std::nullopt, false}, settings,
                     pool, [&](UploadOutcome o) { got = std::move(o); });
        const bool queue_error = got && std::get<UploadResult>(*got).error == "Concurrency queue error" &&
                                 !std::get<UploadResult>(*got).success;
        std::_Exit(queue_error ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace corvane::upload
