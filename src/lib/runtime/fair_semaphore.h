// A counting semaphore whose waiters are callbacks, served first come first
// served: waiting for a permit holds no thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

namespace corvane::runtime {

class FairSemaphore {
 public:
  explicit FairSemaphore(std::size_t permits) : available_(permits) {}

  // Names a waiter, so that it can leave the line; 0 names none.
  using Ticket = std::uint64_t;

  // Calls `granted(true)` once a permit is held (at once, on this thread, when
  // one is free and nobody waits; otherwise on the thread of the release that
  // hands it over). On a closed semaphore calls `granted(false)`. Returns the
  // waiter's ticket when it has to wait, 0 when `granted` has already run.
  Ticket acquire(std::function<void(bool)> granted);

  // Takes the waiter out of the line without calling it; false when it is no
  // longer waiting (served, refused, or never there).
  bool cancel(Ticket ticket);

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
  Ticket last_ticket_ = 0;
  struct Waiter {
    Ticket ticket;
    std::function<void(bool)> granted;
  };
  std::deque<Waiter> waiters_;
};

}  // namespace corvane::runtime
