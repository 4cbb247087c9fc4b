/*
 * Drives the semaphore from one thread with callbacks that record when, and with which flag, they
 * are called. A callback runs inside acquire when a slot is free, otherwise inside the later
 * release or close that settles it. That is why the expectations can follow each call directly,
 * with no waiting.
 */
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
  // i is captured by value because these callbacks run later, from release, when the loop variable
  // is gone.
  for (int i = 1; i <= 3; ++i) sem.acquire([&order, i](bool) { order.push_back(i); });
  EXPECT_EQ(order, (std::vector<int>{0}));
  EXPECT_EQ(sem.waiting(), 3u);
  sem.release();
  sem.release();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  // Four grants need four releases: the first three hand the slot to waiters 1, 2 and 3, and only
  // the fourth makes it available again.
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

TEST(FairSemaphore, CancelledWaiterLeavesTheLineAndIsNeverCalled) {
  FairSemaphore sem(1);
  std::vector<int> order;
  // Zero means granted at once; a queued caller gets a nonzero ticket that cancel accepts.
  EXPECT_EQ(sem.acquire([&](bool) { order.push_back(0); }), 0u);
  const auto first = sem.acquire([&](bool ok) { order.push_back(ok ? 1 : -1); });
  const auto second = sem.acquire([&](bool ok) { order.push_back(ok ? 2 : -2); });
  ASSERT_NE(first, 0u);
  ASSERT_NE(second, first);
  EXPECT_TRUE(sem.cancel(first));
  EXPECT_FALSE(sem.cancel(first)) << "a waiter leaves once";
  EXPECT_EQ(sem.waiting(), 1u);
  sem.release();  // skips the cancelled waiter
  EXPECT_EQ(order, (std::vector<int>{0, 2}));
  EXPECT_FALSE(sem.cancel(second)) << "a served waiter is no longer in line";
  EXPECT_FALSE(sem.cancel(0));
  sem.release();
  EXPECT_EQ(sem.available(), 1u);
  sem.close();
  // If close still called the cancelled waiter, a -1 would appear here.
  EXPECT_EQ(order, (std::vector<int>{0, 2}));
}
