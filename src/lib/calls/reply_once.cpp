/*
 * Funnels every way of ending a call through answer(), whose atomic flag lets the first reply
 * reach the receiver and drops the rest; the destructor tries as well, which does nothing once an
 * answer was given.
 */
#include "calls/reply_once.h"

namespace corvane::calls {

ReplyOnce::~ReplyOnce() { fail("command " + command_ + " ended without an answer"); }

bool ReplyOnce::answer(Reply reply) noexcept {
  if (answered_.exchange(true)) return false;
  try {
    if (done_) done_(std::move(reply));
  } catch (...) {
    // The receiver's own failure: nothing sensible is left to tell it.
  }
  // Releases what the receiver captured now, not when this object dies.
  done_ = nullptr;
  return true;
}

bool ReplyOnce::ok(std::string json) noexcept {
  try {
    return answer(Reply::success(std::move(json)));
  } catch (...) {
    return fail("out of memory");
  }
}

bool ReplyOnce::fail(std::string error) noexcept {
  Reply r;
  r.ok = false;
  r.error = std::move(error);
  return answer(std::move(r));
}

bool ReplyOnce::fail(const Error& error) noexcept {
  try {
    return answer(Reply::failure(error));
  } catch (...) {
    return fail("out of memory");
  }
}

}  // namespace corvane::calls
