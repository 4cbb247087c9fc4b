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
  ~BlockingPool();  // finishes the queued work, then joins
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Runs `task` on one of the pool's threads. Tasks must not throw.
  void submit(std::function<void()> task);

 private:
  void worker();

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace corvane::runtime
