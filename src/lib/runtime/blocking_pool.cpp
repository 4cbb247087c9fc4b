/*
 * Workers take tasks from one mutex-guarded queue in submission order and run them unlocked, until
 * stop() has set the flag and the queue is empty.
 */
#include "runtime/blocking_pool.h"

#include <stdexcept>

namespace corvane::runtime {

BlockingPool::BlockingPool(unsigned threads) {
  // With no threads, queued tasks would never run.
  if (threads == 0) threads = 1;
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { worker(); });
}

BlockingPool::~BlockingPool() { stop(); }

void BlockingPool::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  // A separate mutex, because workers still need mutex_ to drain the queue; concurrent stop()
  // calls then join one at a time.
  std::lock_guard join_lock(join_mutex_);
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
}

void BlockingPool::submit(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) throw std::runtime_error("the blocking pool has stopped");
    queue_.push_back(std::move(task));
  }
  cv_.notify_one();
}

void BlockingPool::worker() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping and drained
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
}

}  // namespace corvane::runtime
