/*
 * Keeps the permit count and the waiter queue under mutex_ and runs callbacks only after
 * unlocking, so a callback may call back into the same semaphore without deadlocking. While
 * waiters are queued, release() hands its permit to the front one and available_ stays as it was.
 * close() empties the queue, so releases after it only raise the count.
 */
#include "runtime/fair_semaphore.h"

#include <algorithm>
#include <utility>

namespace corvane::runtime {

FairSemaphore::Ticket FairSemaphore::acquire(std::function<void(bool)> granted) {
  bool ok;
  {
    std::lock_guard lock(mutex_);
    if (closed_) {
      ok = false;
    } else if (available_ > 0 && waiters_.empty()) {
      --available_;
      ok = true;
    } else {
      // The counter rises before use, so the first waiter gets ticket 1 and 0 keeps meaning "not
      // waiting".
      waiters_.push_back(Waiter{++last_ticket_, std::move(granted)});
      return last_ticket_;
    }
  }
  granted(ok);
  return 0;
}

bool FairSemaphore::cancel(Ticket ticket) {
  std::function<void(bool)> dropped;  // destroyed outside the lock: it may own anything
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(waiters_.begin(), waiters_.end(), [&](const Waiter& w) { return w.ticket == ticket; });
    if (ticket == 0 || it == waiters_.end()) return false;
    dropped = std::move(it->granted);
    waiters_.erase(it);
  }
  return true;
}

void FairSemaphore::release() {
  std::function<void(bool)> next;
  {
    std::lock_guard lock(mutex_);
    if (waiters_.empty() || closed_) {
      ++available_;
      return;
    }
    // The permit passes straight to the longest waiter.
    next = std::move(waiters_.front().granted);
    waiters_.pop_front();
  }
  next(true);
}

void FairSemaphore::close() {
  std::deque<Waiter> refused;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    refused.swap(waiters_);
  }
  for (auto& w : refused) w.granted(false);
}

std::size_t FairSemaphore::available() const {
  std::lock_guard lock(mutex_);
  return available_;
}

std::size_t FairSemaphore::waiting() const {
  std::lock_guard lock(mutex_);
  return waiters_.size();
}

}  // namespace corvane::runtime
