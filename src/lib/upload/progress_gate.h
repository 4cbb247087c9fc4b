// Which of an upload's progress reports go out: at most one per interval while
// the body is sent, each further than the last, and the one that says it is all sent.
#pragma once

#include <chrono>
#include <cstdint>

namespace corvane::upload {

class ProgressGate {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kInterval{100};

  // True when `sent` of `total` bytes, seen at `now`, is to be reported. The
  // first complete report always passes; nothing passes after it.
  bool admit(std::uint64_t sent, std::uint64_t total, Clock::time_point now);

 private:
  std::uint64_t sent_ = 0;  // the last report that passed
  bool any_ = false;
  bool complete_ = false;
  Clock::time_point last_{};
};

}  // namespace corvane::upload
