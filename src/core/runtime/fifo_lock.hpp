#pragma once
// A lock served in arrival order, for work that holds it a long time (a whole profile build, say).
//
// Tasks here are plain functions on growing pools, so a waiter simply holds its thread while it
// waits. A waiter may give a deadline: when it passes, that waiter leaves the queue and the others
// keep their places. The holder's Guard releases on every way out, an exception included.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace orvel::core {

class FifoLock {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        release();
        owner_ = std::exchange(other.owner_, nullptr);
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { release(); }

    // Gives the lock to the next waiter now; later calls do nothing.
    void release() {
      if (owner_) std::exchange(owner_, nullptr)->unlock();
    }

   private:
    friend class FifoLock;
    explicit Guard(FifoLock* owner) : owner_(owner) {}
    FifoLock* owner_;
  };

  FifoLock() = default;
  FifoLock(const FifoLock&) = delete;
  FifoLock& operator=(const FifoLock&) = delete;

  // Waits for the lock behind everyone who asked before.
  Guard lock();
  // The same, giving up at `deadline`: nothing then, and the queue behind goes on unchanged.
  std::optional<Guard> lock_until(std::chrono::steady_clock::time_point deadline);
  template <class Rep, class Period>
  std::optional<Guard> lock_for(std::chrono::duration<Rep, Period> timeout) {
    return lock_until(std::chrono::steady_clock::now() +
                      std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout));
  }

  // How many are queued behind the holder (for tests and diagnostics).
  std::size_t waiting() const;
  bool held() const;

 private:
  void unlock();

  mutable std::mutex mutex_;
  std::condition_variable turn_;
  std::deque<std::uint64_t> queue_;
  std::uint64_t next_ticket_ = 0;
  bool held_ = false;
};

}  // namespace orvel::core
