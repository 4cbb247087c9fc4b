// A fixed set of threads for blocking work (file reads, directory walks,
// exports), so that neither the UI thread nor the network thread waits on disk.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace corvane::runtime {

class BlockingPool {
 public:
  explicit BlockingPool(unsigned threads = 4);
  ~BlockingPool();  // stop(), if not done yet
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Runs `task` on one of the pool's threads. Tasks must not throw.
  // Throws std::runtime_error once the pool is stopping.
  void submit(std::function<void()> task);

  // Refuses new work, finishes what is queued, then joins the threads.
  // Safe to call more than once; never from one of the pool's own tasks.
  void stop();

 private:
  void worker();

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
  std::mutex join_mutex_;
};

}  // namespace corvane::runtime
