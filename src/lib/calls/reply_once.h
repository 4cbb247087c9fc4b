// Holds a call's `done` and makes sure it runs exactly once: later answers are
// dropped, and a call dropped without an answer is answered with an error.
#pragma once

#include <atomic>
#include <string>

#include "calls/reply.h"

namespace corvane::calls {

class ReplyOnce {
 public:
  ReplyOnce(std::string command, ReplyFn done) : command_(std::move(command)), done_(std::move(done)) {}
  ~ReplyOnce();
  ReplyOnce(const ReplyOnce&) = delete;
  ReplyOnce& operator=(const ReplyOnce&) = delete;

  // True when this was the call's answer; false when it had been answered already.
  bool answer(Reply reply) noexcept;
  bool ok(std::string json) noexcept;
  bool fail(std::string error) noexcept;
  bool fail(const Error& error) noexcept;

 private:
  std::string command_;
  ReplyFn done_;
  std::atomic<bool> answered_{false};
};

}  // namespace corvane::calls
