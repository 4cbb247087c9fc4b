#include "runtime/fair_semaphore.h"

#include <gtest/gtest.h>

#include <vector>

using corvane::runtime::FairSemaphore;

TEST(FairSemaphore, GrantsAtOnceWhileFree) {
  FairSemaphore sem(2);
  int granted = 0;
  sem.acquire([&](bool ok) { granted += ok; });
  sem.acquire([&](bool ok) { granted += ok; });
  EXPECT_EQ(granted, 2);
  EXPECT_EQ(sem.available(), 0u);
}

TEST(FairSemaphore, WaitersAreServedInArrivalOrder) {
  FairSemaphore sem(1);
  std::vector<int> order;
  sem.acquire([&](bool) { order.push_back(0); });
  for (int i = 1; i <= 3; ++i) sem.acquire([&order, i](bool) { order.push_back(i); });
  EXPECT_EQ(order, (std::vector<int>{0}));
  EXPECT_EQ(sem.waiting(), 3u);
  sem.release();
  sem.release();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  sem.release();
  sem.release();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(sem.available(), 1u);
}

TEST(FairSemaphore, NewcomerDoesNotOvertakeWaiters) {
  FairSemaphore sem(1);
  std::vector<int> order;
  sem.acquire([&](bool) { order.push_back(0); });
  sem.acquire([&](bool) { order.push_back(1); });
  sem.release();  // passes straight to waiter 1, never becomes free
  sem.acquire([&](bool) { order.push_back(2); });
  EXPECT_EQ(order, (std::vector<int>{0, 1}));
  sem.release();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST(FairSemaphore, CloseRefusesWaitersAndLaterCalls) {
  FairSemaphore sem(1);
  std::vector<bool> results;
  sem.acquire([&](bool ok) { results.push_back(ok); });
  sem.acquire([&](bool ok) { results.push_back(ok); });
  sem.close();
  sem.acquire([&](bool ok) { results.push_back(ok); });
  EXPECT_EQ(results, (std::vector<bool>{true, false, false}));
}
