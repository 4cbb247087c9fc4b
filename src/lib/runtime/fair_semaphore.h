// A counting semaphore whose waiters are callbacks, served first come first
// served: waiting for a permit holds no thread.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace corvane::runtime {

class FairSemaphore {
 public:
  explicit FairSemaphore(std::size_t permits) : available_(permits) {}

  // Calls `granted(true)` once a permit is held (at once, on this thread, when
  // one is free and nobody waits; otherwise on the thread of the release that
  // hands it over). On a closed semaphore calls `granted(false)`.
  void acquire(std::function<void(bool)> granted);

  // Gives one permit back; the longest waiter, if any, receives it.
  void release();

  // Refuses every waiter and every later acquire.
  void close();

  std::size_t available() const;
  std::size_t waiting() const;

 private:
  mutable std::mutex mutex_;
  std::size_t available_;
  bool closed_ = false;
  std::deque<std::function<void(bool)>> waiters_;
};

}  // namespace corvane::runtime
