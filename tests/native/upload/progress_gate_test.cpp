#include "upload/progress_gate.h"

#include <gtest/gtest.h>

#include <vector>

namespace corvane::upload {
namespace {

using std::chrono::milliseconds;

struct Report {
  int at_ms;
  std::uint64_t sent;
  bool passes;
};

TEST(ProgressGate, OnePerIntervalGrowingOnlyAndTheCompleteOneAlways) {
  const std::vector<Report> cases = {
      {0, 0, false},       // nothing sent yet is no news
      {1, 10, true},       // the first real report
      {50, 20, false},     // too soon
      {100, 15, false},    // not further than the last one that passed
      {101, 30, true},     // an interval after the last
      {150, 200, false},   // too soon, and not complete
      {199, 1000, true},   // complete: passes however soon
      {400, 1000, false},  // once
      {900, 2000, false},  // past the size and after the end
  };
  ProgressGate gate;
  const auto start = ProgressGate::Clock::now();
  for (const Report& r : cases) {
    EXPECT_EQ(gate.admit(r.sent, 1000, start + milliseconds(r.at_ms)), r.passes) << "at " << r.at_ms << " ms";
  }
}

TEST(ProgressGate, AFormSentAgainAfterARedirectNeverGoesBack) {
  ProgressGate gate;
  const auto t = ProgressGate::Clock::now();
  EXPECT_TRUE(gate.admit(600, 1000, t));
  EXPECT_FALSE(gate.admit(100, 1000, t + milliseconds(500)));  // counting from 0 again
  EXPECT_FALSE(gate.admit(600, 1000, t + milliseconds(700)));
  EXPECT_TRUE(gate.admit(700, 1000, t + milliseconds(900)));
  EXPECT_TRUE(gate.admit(5000, 1000, t + milliseconds(901)));  // clamped to the size: complete
}

TEST(ProgressGate, AStreamOfReportsIsBoundedToTenASecondPlusTheLast) {
  ProgressGate gate;
  const auto t = ProgressGate::Clock::now();
  int passed = 0;
  // A report every millisecond for two seconds, the last one complete.
  for (int ms = 0; ms <= 2000; ++ms) passed += gate.admit(ms == 2000 ? 4000 : 1 + ms, 4000, t + milliseconds(ms));
  EXPECT_LE(passed, 21);
  EXPECT_GE(passed, 20);
}

}  // namespace
}  // namespace corvane::upload
