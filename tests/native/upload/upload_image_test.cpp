#include "upload/upload_image.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "upload/build_once.h"
#include "upload/upload_objects.h"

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
    if (++calls == 1) return fail(ErrorKind::internal, "no TLS");
    return std::make_unique<int>(42);
  });
  auto first = once.get();
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error().text, "no TLS");
  auto second = once.get();
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(**second, 42);
  EXPECT_EQ(*once.get(), *second);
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
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { got[i] = *once.get(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(calls, 1);
  for (int* p : got) EXPECT_EQ(p, got[0]);
}

TEST(UploadObjects, TenSlotsAndOneClientBuiltOnFirstUse) {
  UploadObjects objects;
  EXPECT_EQ(objects.semaphore().available(), 10u);
  auto a = objects.client(), b = objects.client();
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(*a, *b);
}

TEST(UploadImage, RefusedAddressAnswersAtOnceAndTakesNoSlot) {
  const Settings settings = loopback_settings();
  runtime::BlockingPool pool(1);
  UploadObjects objects;
  std::optional<Result<UploadResult>> got;
  UploadArgs args{
      "/no/such/file.png", "  https://evil.test/api/1/upload", "k", std::nullopt, false, std::nullopt, std::nullopt, {},
      std::nullopt};
  upload_image(args, {settings, pool, objects}, [&](Result<UploadResult> o) { got = std::move(o); });
  ASSERT_TRUE(got);  // answered before upload_image returned
  const UploadResult& r = got->value();
  EXPECT_EQ(r.error, "Please check the valid API URL in your account dashboard");
  EXPECT_EQ(r.file_name, "file.png");
  EXPECT_EQ(objects.semaphore().available(), 10u);
}

TEST(UploadImage, ClosedSlotsAreAQueueError) {
  const Settings settings = loopback_settings();
  runtime::BlockingPool pool(1);
  UploadObjects objects;
  objects.close_slots();
  std::optional<Result<UploadResult>> got;
  upload_image({"/no/such/file.png",
                "http://localhost:9/api/1/upload",
                "k",
                std::nullopt,
                false,
                std::nullopt,
                std::nullopt,
                {},
                std::nullopt},
               {settings, pool, objects}, [&](Result<UploadResult> o) { got = std::move(o); });
  ASSERT_TRUE(got);
  const UploadResult& r = got->value();
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.error, "Concurrency queue error");
}

}  // namespace
}  // namespace corvane::upload
