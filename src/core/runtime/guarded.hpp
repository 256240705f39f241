#pragma once
// Locks for process-wide state.
//
// Guarded<T>: a value behind a mutex that becomes unusable after a fault. A holder that leaves by
// an exception (or that calls mark_broken()) breaks it, and every later lock answers `broken`:
// state a holder abandoned halfway is never handed to anyone else.
//
// TryLock: a single permit that is only ever tried, never awaited. The permit may move to another
// thread (a command hands it to the blocking job it guards) and is given back wherever it ends.
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

#include "base/expected.hpp"

namespace orvel::core {

enum class LockError {
  busy,    // another holder has it (only from try_lock)
  broken,  // a holder faulted; the state is unusable for the rest of the process
};

template <class T>
class Guarded {
 public:
  class Lock {
   public:
    Lock(Lock&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_at_entry_(other.exceptions_at_entry_) {}
    Lock& operator=(Lock&&) = delete;
    Lock(const Lock&) = delete;

    // Breaks the state when the holder is being unwound by an exception that began after the
    // lock was taken.
    ~Lock() {
      if (owner_ && std::uncaught_exceptions() > exceptions_at_entry_) owner_->mark_broken();
    }

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

    // For a holder that failed without throwing but left the state half changed.
    void mark_broken() { owner_->mark_broken(); }

   private:
    friend class Guarded;
    Lock(Guarded* owner, std::unique_lock<std::mutex> lock)
        : owner_(owner), lock_(std::move(lock)), exceptions_at_entry_(std::uncaught_exceptions()) {}

    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_entry_;
  };

  template <class... Args>
  explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}

  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Waits for the lock. A std::mutex must be released by the thread that took it, so a Lock
  // stays on its thread.
  orvel::expected<Lock, LockError> lock() {
    std::unique_lock guard(mutex_);
    if (broken_.load()) return orvel::make_unexpected(LockError::broken);
    return Lock(this, std::move(guard));
  }

  // Never waits.
  orvel::expected<Lock, LockError> try_lock() {
    std::unique_lock guard(mutex_, std::try_to_lock);
    if (broken_.load()) return orvel::make_unexpected(LockError::broken);
    if (!guard.owns_lock()) return orvel::make_unexpected(LockError::busy);
    return Lock(this, std::move(guard));
  }

  bool is_broken() const { return broken_.load(); }
  void mark_broken() { broken_.store(true); }

 private:
  std::mutex mutex_;
  std::atomic<bool> broken_{false};
  T value_;
};

class TryLock {
 public:
  class Permit {
   public:
    Permit(Permit&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Permit& operator=(Permit&& other) noexcept {
      if (this != &other) {
        release();
        owner_ = std::exchange(other.owner_, nullptr);
      }
      return *this;
    }
    Permit(const Permit&) = delete;
    ~Permit() { release(); }

    // Gives the permit back early; later calls do nothing.
    void release() {
      if (owner_) std::exchange(owner_, nullptr)->held_.store(false);
    }

   private:
    friend class TryLock;
    explicit Permit(TryLock* owner) : owner_(owner) {}
    TryLock* owner_;
  };

  TryLock() = default;
  TryLock(const TryLock&) = delete;
  TryLock& operator=(const TryLock&) = delete;

  // The permit at once, or nothing at once.
  std::optional<Permit> try_lock() {
    bool expected_free = false;
    if (!held_.compare_exchange_strong(expected_free, true)) return std::nullopt;
    return Permit(this);
  }

  bool held() const { return held_.load(); }

 private:
  // An atomic flag rather than a semaphore: a semaphore's try_acquire may fail spuriously, and a
  // refusal here is shown to the user.
  std::atomic<bool> held_{false};
};

}  // namespace orvel::core
