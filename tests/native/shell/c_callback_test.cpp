/*
 * Exercises guard_callback, which runs a body and lets no exception out of it. What the body
 * throws is turned into text for an optional error handler, and an exception from that handler is
 * swallowed as well.
 */
#include "shell/c_callback.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvane::shell {
namespace {

// Checked at compile time for both forms, with and without an error handler.
static_assert(noexcept(guard_callback([] {}, [](const std::string&) {})));
static_assert(noexcept(guard_callback([] {})));

TEST(GuardCallback, ABodyThatReturnsNeverReachesTheErrorPath) {
  int ran = 0;
  int errors = 0;
  guard_callback([&] { ++ran; }, [&](const std::string&) { ++errors; });
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(errors, 0);
}

TEST(GuardCallback, WhateverTheBodyThrowsReachesTheErrorPathAsText) {
  struct Case {
    // A plain function pointer is enough, since lambdas without captures convert to it.
    void (*thrower)();
    // For bad_alloc the expected text is taken from what(), because the standard leaves its
    // wording to the library.
    std::string text;
  };
  const std::vector<Case> cases = {
      {[] { throw std::bad_alloc(); }, std::bad_alloc().what()},
      {[] { throw std::runtime_error("store refused"); }, "store refused"},
      {[] { throw 42; }, "unknown error"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> seen;
    guard_callback(c.thrower, [&](const std::string& text) { seen.push_back(text); });
    EXPECT_EQ(seen, std::vector<std::string>{c.text});
  }
}

TEST(GuardCallback, AnErrorPathThatThrowsTooIsDropped) {
  bool reached = false;
  // An escape here would end the test process through std::terminate.
  guard_callback([] { throw std::bad_alloc(); },
                 [&](const std::string&) {
                   reached = true;
                   throw std::runtime_error("answering failed as well");
                 });
  // Without a handler the exception is simply dropped; getting past this line is the check.
  guard_callback([] { throw std::logic_error("no handler"); });
  EXPECT_TRUE(reached);
}

}  // namespace
}  // namespace corvane::shell
