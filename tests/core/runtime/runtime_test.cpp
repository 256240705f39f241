/*
 * Exercises the runtime's tasks, the task group built on them, and the locks that tasks share.
 * Results and faults come back through a handle's get() or the group's wait(), not as exceptions
 * in the test. Latches and promises, rather than timing, put the threads into the state under
 * test. Some tests close an inner scope around the Runtime on purpose, because its shutdown is
 * what they check.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/guarded.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/task_group.hpp"

namespace orvel::core {
namespace {

using namespace std::chrono_literals;

TEST(Runtime, BlockingTaskHandsBackItsValueOrItsFault) {
  Runtime rt;
  auto value = rt.spawn_blocking([] { return 41 + 1; });
  // The return type is spelled out because a lambda that only throws would be deduced as void, and
  // this handle is meant to carry an int.
  auto fault = rt.spawn_blocking([]() -> int { throw std::runtime_error("disk on fire"); });
  auto done = rt.spawn([](std::stop_token) {});

  auto v = value.get();
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, 42);
  auto f = fault.get();
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().what, "disk on fire");
  EXPECT_TRUE(done.get());
}

TEST(Runtime, DetachedTaskRunsOffTheCallingThreadAndAFaultEndsOnlyIt) {
  Runtime rt;
  // A detached task gives no handle, so the promise is the only way to wait for it and to learn
  // its thread.
  std::promise<std::thread::id> ran_on;
  rt.spawn_detached([] { throw std::logic_error("fault"); });
  rt.spawn_detached([&] { ran_on.set_value(std::this_thread::get_id()); });
  EXPECT_NE(ran_on.get_future().get(), std::this_thread::get_id());
}

TEST(Runtime, WaitingTasksDoNotStarveThePool) {
  // Every worker task waits for a sibling that is queued behind it; a fixed-size pool would hang.
  Runtime rt(RuntimeOptions{.max_workers = 64, .max_blocking = 4});
  constexpr int kTasks = 16;
  // The latch opens only once all 16 tasks are inside it together, so the pool has to grow to at
  // least 16 threads; the cap of 64 leaves room for that.
  std::latch all_started(kTasks);
  std::vector<TaskHandle<void>> handles;
  for (int i = 0; i < kTasks; ++i) {
    handles.push_back(rt.spawn([&] { all_started.arrive_and_wait(); }));
  }
  for (auto& h : handles) EXPECT_TRUE(h.get());
}

TEST(Runtime, ShutdownStopsRunningTasksAndFaultsQueuedOnes) {
  // These live outside the inner scope because the running task refers to them until the runtime
  // is gone, and the queued handle is read after that.
  std::atomic<bool> saw_stop = false;
  TaskHandle<void> queued;
  std::latch started(1);
  {
    // With a single worker, held by the looping task, the second task has nowhere to run and stays
    // queued.
    Runtime rt(RuntimeOptions{.max_workers = 1, .max_blocking = 1});
    rt.spawn([&](std::stop_token stop) {
      started.count_down();
      while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
      saw_stop = true;
    });
    started.wait();
    queued = rt.spawn([] {});
  }
  EXPECT_TRUE(saw_stop);
  // The handle outlives its runtime and still answers: a task that never ran yields a fault
  // instead of leaving get() waiting.
  auto result = queued.get();
  EXPECT_FALSE(result);
}

// The error type of the groups below. Each group is also given one at construction, to report when
// a task throws.
struct Failure {
  std::string sentence;
};

TEST(TaskGroup, FirstFailureStopsTheRestAndIsReported) {
  Runtime rt;
  std::atomic<int> started = 0;
  std::atomic<int> stopped_early = 0;
  // Four slots are needed: with three, the looping tasks would fill them all and wait for a stop
  // that the failing task could never cause.
  TaskGroup<Failure> group(rt, 4, Failure{"fault"});
  std::latch others_running(3);

  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(group.spawn([&](std::stop_token stop) -> orvel::expected<void, Failure> {
      ++started;
      others_running.count_down();
      while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
      ++stopped_early;
      return {};
    }));
  }
  ASSERT_TRUE(group.spawn([&]() -> orvel::expected<void, Failure> {
    // Failing only after all three others have started makes the counts below exact rather than
    // dependent on scheduling.
    others_running.wait();
    return orvel::make_unexpected(Failure{"A download failed."});
  }));
  auto result = group.wait();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().sentence, "A download failed.");
  // All three being counted here shows that wait() returns after the stopped tasks have ended, not
  // as soon as the failure is known.
  EXPECT_EQ(stopped_early.load(), 3);

  // Once failed, nothing new starts.
  bool ran_late = false;
  EXPECT_FALSE(group.spawn([&]() -> orvel::expected<void, Failure> {
    ran_late = true;
    return {};
  }));
  EXPECT_FALSE(ran_late);
  EXPECT_EQ(started.load(), 3);
}

TEST(TaskGroup, NeverRunsMoreThanItsLimit) {
  Runtime rt;
  constexpr int kLimit = 12;
  std::atomic<int> in_flight = 0;
  std::atomic<int> peak = 0;
  std::atomic<int> done = 0;
  TaskGroup<Failure> group(rt, kLimit, Failure{"fault"});
  for (int i = 0; i < 60; ++i) {
    ASSERT_TRUE(group.spawn([&]() -> orvel::expected<void, Failure> {
      const int now = ++in_flight;
      int seen = peak.load();
      // Raises the peak without a lock. A failed exchange reloads `seen`, so with now = 5 and seen
      // = 3, if another task stores 6 first, `seen` becomes 6 and the loop ends.
      while (now > seen && !peak.compare_exchange_weak(seen, now)) {
      }
      // Holds the slot long enough for tasks to overlap; otherwise the peak could stay at 1 and
      // the limit would not be tested.
      std::this_thread::sleep_for(2ms);
      --in_flight;
      ++done;
      return {};
    }));
  }
  EXPECT_TRUE(group.wait());
  EXPECT_EQ(done.load(), 60);
  EXPECT_LE(peak.load(), kLimit);
  EXPECT_GT(peak.load(), 1);
}

TEST(TaskGroup, AThrowingTaskFailsTheGroupWithTheFaultError) {
  Runtime rt;
  TaskGroup<Failure> group(rt, 2, Failure{"fault"});
  group.spawn([]() -> orvel::expected<void, Failure> { throw std::runtime_error("boom"); });
  auto result = group.wait();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().sentence, "fault");
}

TEST(Guarded, BrokenForEveryLaterUserAfterAThrowingHolder) {
  Guarded<std::vector<int>> state;
  try {
    auto lock = state.lock();
    ASSERT_TRUE(lock);
    (*lock)->push_back(1);
    // Thrown while `lock` is still alive, so the guard is destroyed by unwinding, and that is what
    // marks the state as broken.
    throw std::runtime_error("holder faulted halfway");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(state.is_broken());
  auto again = state.lock();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), LockError::broken);
  EXPECT_EQ(state.try_lock().error(), LockError::broken);
}

TEST(Guarded, ALockTakenDuringUnwindingIsNotBrokenByThatUnwinding) {
  Guarded<int> state(0);
  // Its destructor takes and releases the lock while an exception is already in flight. The guard
  // must tell that exception from one thrown while it was held.
  struct TouchOnUnwind {
    Guarded<int>& s;
    ~TouchOnUnwind() {
      auto lock = s.lock();
      if (lock) **lock += 1;
    }
  };
  try {
    TouchOnUnwind touch{state};
    throw std::runtime_error("elsewhere");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(state.is_broken());
  auto lock = state.lock();
  ASSERT_TRUE(lock);
  EXPECT_EQ(**lock, 1);
}

TEST(Guarded, ExplicitMarkBreaksAndTryLockRefusesABusyLockAtOnce) {
  Guarded<int> state(7);
  {
    auto held = state.lock();
    ASSERT_TRUE(held);
    // The attempt runs on another thread because this one is the holder. get() joins it before the
    // lock is marked and released.
    std::async(std::launch::async, [&] {
      auto attempt = state.try_lock();
      ASSERT_FALSE(attempt);
      EXPECT_EQ(attempt.error(), LockError::busy);
    }).get();
    // Breaks the state without an exception. The guard is then released at the end of the scope,
    // so the lock() below can return on this same thread.
    held->mark_broken();
  }
  EXPECT_EQ(state.lock().error(), LockError::broken);
}

TEST(TryLock, RefusesAtOnceWhileHeldAndIsFreeAfterThePermitEndsOnAnotherThread) {
  TryLock lock;
  auto permit = lock.try_lock();
  ASSERT_TRUE(permit);
  EXPECT_FALSE(lock.try_lock());
  EXPECT_TRUE(lock.held());

  // The permit follows the work it guards to another thread and is returned there.
  Runtime rt;
  auto job = rt.spawn_blocking([p = std::move(*permit)]() mutable { p.release(); });
  // What is left here is a moved-from permit. Dropping it must not give the lock back a second
  // time, whether or not the job has already run.
  permit.reset();
  ASSERT_TRUE(job.get());
  EXPECT_FALSE(lock.held());
  EXPECT_TRUE(lock.try_lock());
}

TEST(TryLock, ADroppedTaskGivesThePermitBack) {
  TryLock lock;
  std::latch started(1);
  std::latch release(1);
  {
    Runtime rt(RuntimeOptions{.max_workers = 1, .max_blocking = 1});
    rt.spawn([&] {
      started.count_down();
      release.wait();
    });
    started.wait();
    auto permit = lock.try_lock();
    ASSERT_TRUE(permit);
    // The task's capture owns the permit, so destroying the task returns it, whether the task ran
    // or not.
    rt.spawn([p = std::move(*permit)] {});  // queued behind the busy worker
    EXPECT_TRUE(lock.held());
    // The first task takes no stop token, so only this lets it finish and the runtime shut down.
    release.count_down();
    // The runtime may drop the queued task at shutdown; either way its permit must come back.
  }
  EXPECT_FALSE(lock.held());
}

}  // namespace
}  // namespace orvel::core
