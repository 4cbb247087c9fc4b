#include "result/result.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace corvane {
namespace {

// Every kind up to the last one: a kind added after it must be added here too.
constexpr int kKinds = static_cast<int>(ErrorKind::internal) + 1;

TEST(ErrorKinds, EachHasItsOwnKebabCode) {
  std::set<std::string_view> seen;
  for (int i = 0; i < kKinds; ++i) {
    const std::string_view code = error_code(static_cast<ErrorKind>(i));
    ASSERT_FALSE(code.empty()) << i;
    EXPECT_TRUE(seen.insert(code).second) << code;
    for (const char c : code) EXPECT_TRUE((c >= 'a' && c <= 'z') || c == '-') << code;
  }
  EXPECT_EQ(error_code(ErrorKind::host_refused), "host-refused");
  EXPECT_EQ(error_code(ErrorKind::network_after_send), "network-after-send");
}

TEST(Results, HoldAValueOrAnError) {
  // A text value and a failure stay apart, though both carry a text.
  Result<std::string> value = std::string("ok");
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(*value, "ok");
  Result<std::string> failure = fail(ErrorKind::host_refused, "Upload failed (HTTP 503)", 503);
  ASSERT_FALSE(failure.ok());
  EXPECT_EQ(failure.error().kind, ErrorKind::host_refused);
  EXPECT_EQ(failure.error().text, "Upload failed (HTTP 503)");
  EXPECT_EQ(failure.error().http_status, 503);
  EXPECT_TRUE(done().ok());
}

}  // namespace
}  // namespace corvane
