/*
 * Submits 100 tasks to one pool and counts those that ran and any that ran on the submitting
 * thread.
 */
#include "runtime/blocking_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

using corvane::runtime::BlockingPool;

TEST(BlockingPool, RunsEveryTaskOffTheCallingThread) {
  // Declared outside the pool's scope because tasks refer to it until the destructor returns.
  std::atomic<int> ran{0};
  std::atomic<bool> on_caller{false};
  const auto caller = std::this_thread::get_id();
  {
    BlockingPool pool(3);
    for (int i = 0; i < 100; ++i) {
      pool.submit([&] {
        if (std::this_thread::get_id() == caller) on_caller = true;
        ++ran;
      });
    }
  }  // the destructor drains the queue
  EXPECT_EQ(ran.load(), 100);
  EXPECT_FALSE(on_caller.load());
}
