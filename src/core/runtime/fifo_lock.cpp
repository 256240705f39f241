/*
 * Grants the lock by ticket. Each caller queues a number under mutex_ and sleeps until the lock is
 * free and its number is in front, then leaves the queue and sets held_. The Guard it gets calls
 * unlock, which wakes the waiters.
 */
#include "core/runtime/fifo_lock.hpp"

#include <algorithm>

namespace orvel::core {

FifoLock::Guard FifoLock::lock() {
  std::unique_lock guard(mutex_);
  const std::uint64_t ticket = next_ticket_++;
  queue_.push_back(ticket);
  turn_.wait(guard, [&] { return !held_ && queue_.front() == ticket; });
  queue_.pop_front();
  held_ = true;
  return Guard(this);
}

std::optional<FifoLock::Guard> FifoLock::lock_until(
    std::chrono::steady_clock::time_point deadline) {
  std::unique_lock guard(mutex_);
  const std::uint64_t ticket = next_ticket_++;
  queue_.push_back(ticket);
  if (!turn_.wait_until(guard, deadline, [&] { return !held_ && queue_.front() == ticket; })) {
    // The ticket may stand anywhere in the queue; left there, it would block everyone behind it
    // once it reached the front.
    queue_.erase(std::find(queue_.begin(), queue_.end(), ticket));
    // The one behind may now be first in line while the lock is free.
    guard.unlock();
    turn_.notify_all();
    return std::nullopt;
  }
  queue_.pop_front();
  held_ = true;
  return Guard(this);
}

void FifoLock::unlock() {
  {
    std::lock_guard guard(mutex_);
    held_ = false;
  }
  // Waking just one could pick a waiter that is not in front, which would sleep again while the
  // lock stays free.
  turn_.notify_all();
}

std::size_t FifoLock::waiting() const {
  std::lock_guard guard(mutex_);
  return queue_.size();
}

bool FifoLock::held() const {
  std::lock_guard guard(mutex_);
  return held_;
}

}  // namespace orvel::core
