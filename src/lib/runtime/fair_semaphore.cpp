#include "runtime/fair_semaphore.h"

#include <utility>

namespace corvane::runtime {

void FairSemaphore::acquire(std::function<void(bool)> granted) {
  bool ok;
  {
    std::lock_guard lock(mutex_);
    if (closed_) {
      ok = false;
    } else if (available_ > 0 && waiters_.empty()) {
      --available_;
      ok = true;
    } else {
      waiters_.push_back(std::move(granted));
      return;
    }
  }
  granted(ok);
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
    next = std::move(waiters_.front());
    waiters_.pop_front();
  }
  next(true);
}

void FairSemaphore::close() {
  std::deque<std::function<void(bool)>> refused;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    refused.swap(waiters_);
  }
  for (auto& w : refused) w(false);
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
