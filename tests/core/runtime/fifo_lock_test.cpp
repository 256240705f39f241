#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/runtime/fifo_lock.hpp"
#include "core/runtime/runtime.hpp"

namespace orvel::core {
namespace {

using namespace std::chrono_literals;

// Waits until `count` waiters stand in the queue; the queue is the lock's own, so this is how a
// test knows the order in which they arrived.
void until_waiting(const FifoLock& lock, std::size_t count) {
  while (lock.waiting() != count) std::this_thread::yield();
}

TEST(FifoLock, WaitersAreServedInTheOrderTheyArrived) {
  Runtime rt;
  FifoLock lock;
  std::mutex order_mutex;
  std::vector<int> order;
  auto held = lock.lock();
  std::vector<TaskHandle<void>> tasks;
  for (int i = 0; i < 5; ++i) {
    tasks.push_back(rt.spawn([&, i] {
      auto guard = lock.lock();
      std::lock_guard record(order_mutex);
      order.push_back(i);
    }));
    until_waiting(lock, static_cast<std::size_t>(i) + 1);
  }
  held.release();
  for (auto& task : tasks) ASSERT_TRUE(task.get());
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_FALSE(lock.held());
}

TEST(FifoLock, AWaiterPastItsDeadlineLeavesWithoutDisturbingTheQueue) {
  Runtime rt;
  FifoLock lock;
  auto held = lock.lock();
  std::vector<int> order;
  auto first = rt.spawn([&] {
    auto guard = lock.lock();
    order.push_back(1);
  });
  until_waiting(lock, 1);
  // Behind the first waiter and out of time at once: it gives up and leaves the queue.
  EXPECT_FALSE(lock.lock_until(std::chrono::steady_clock::now()));
  EXPECT_EQ(lock.waiting(), 1u);
  auto third = rt.spawn([&] {
    auto guard = lock.lock();
    order.push_back(3);
  });
  until_waiting(lock, 2);
  held.release();
  ASSERT_TRUE(first.get());
  ASSERT_TRUE(third.get());
  EXPECT_EQ(order, (std::vector<int>{1, 3}));
  // A free lock is taken within any deadline.
  EXPECT_TRUE(lock.lock_for(0s));
}

TEST(FifoLock, AFirstInLineThatTimesOutPassesTheTurnOn) {
  Runtime rt;
  FifoLock lock;
  auto held = lock.lock();
  auto leaver = rt.spawn([&] { return lock.lock_for(50ms).has_value(); });
  until_waiting(lock, 1);
  auto stayer = rt.spawn([&] { auto guard = lock.lock(); });
  until_waiting(lock, 2);
  // The leaver gives up while the lock is still held; the stayer is then first and is served.
  while (lock.waiting() != 1) std::this_thread::yield();
  held.release();
  auto left = leaver.get();
  ASSERT_TRUE(left);
  EXPECT_FALSE(*left);
  ASSERT_TRUE(stayer.get());
  EXPECT_FALSE(lock.held());
}

TEST(FifoLock, AHolderThatFaultsStillGivesTheLockBack) {
  Runtime rt;
  FifoLock lock;
  auto faulted = rt.spawn([&] {
    auto guard = lock.lock();
    throw std::runtime_error("fault while holding");
  });
  EXPECT_FALSE(faulted.get());
  EXPECT_FALSE(lock.held());
  auto next = rt.spawn([&] { auto guard = lock.lock(); });
  EXPECT_TRUE(next.get());
}

}  // namespace
}  // namespace orvel::core
