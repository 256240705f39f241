#pragma once
// The result handle of a task started on the Runtime.
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <type_traits>
#include <utility>

#include "base/expected.hpp"

namespace orvel::core {

// A task that threw, or that the runtime dropped unrun at shutdown. A programming fault ends only
// the task that met it; whoever waits for the task sees this instead of a result.
struct TaskFault {
  std::string what;
};

template <class T>
using TaskResult = orvel::expected<T, TaskFault>;

namespace detail {

template <class T>
struct TaskState {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<TaskResult<T>> result;

  void set(TaskResult<T> value) {
    {
      std::lock_guard lock(mutex);
      if (result) return;
      result.emplace(std::move(value));
    }
    done.notify_all();
  }
};

// The producing side. A promise destroyed unfulfilled (its job dropped) reports a fault, so no
// waiter hangs.
template <class T>
class TaskPromise {
 public:
  TaskPromise() : state_(std::make_shared<TaskState<T>>()) {}
  TaskPromise(TaskPromise&&) noexcept = default;
  TaskPromise& operator=(TaskPromise&&) noexcept = default;
  ~TaskPromise() {
    if (state_)
      state_->set(orvel::make_unexpected(TaskFault{"the task was dropped before it ran"}));
  }

  void set(TaskResult<T> value) {
    state_->set(std::move(value));
    state_.reset();
  }
  std::shared_ptr<TaskState<T>> state() const { return state_; }

 private:
  std::shared_ptr<TaskState<T>> state_;
};

inline TaskFault fault_from_current_exception() {
  try {
    throw;
  } catch (const std::exception& e) {
    return TaskFault{e.what()};
  } catch (...) {
    return TaskFault{"unknown fault"};
  }
}

// Calls `f` with the stop token when it takes one.
template <class F>
decltype(auto) invoke_task(F& f, std::stop_token stop) {
  if constexpr (std::is_invocable_v<F&, std::stop_token>) {
    return f(std::move(stop));
  } else {
    return f();
  }
}

template <class F>
using task_result_t = typename std::conditional_t<std::is_invocable_v<F&, std::stop_token>,
                                                  std::invoke_result<F&, std::stop_token>,
                                                  std::invoke_result<F&>>::type;

// Runs `f` and stores its value or its fault.
template <class F>
void run_into(F& f, std::stop_token stop, TaskPromise<task_result_t<F>>& promise) {
  using R = task_result_t<F>;
  try {
    if constexpr (std::is_void_v<R>) {
      invoke_task(f, std::move(stop));
      promise.set(TaskResult<void>{});
    } else {
      promise.set(TaskResult<R>(invoke_task(f, std::move(stop))));
    }
  } catch (...) {
    promise.set(orvel::make_unexpected(fault_from_current_exception()));
  }
}

}  // namespace detail

template <class T>
class TaskHandle {
 public:
  TaskHandle() = default;
  explicit TaskHandle(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}

  bool valid() const { return state_ != nullptr; }

  bool ready() const {
    std::lock_guard lock(state_->mutex);
    return state_->result.has_value();
  }

  void wait() const {
    std::unique_lock lock(state_->mutex);
    state_->done.wait(lock, [&] { return state_->result.has_value(); });
  }

  template <class Rep, class Period>
  bool wait_for(std::chrono::duration<Rep, Period> timeout) const {
    std::unique_lock lock(state_->mutex);
    return state_->done.wait_for(lock, timeout, [&] { return state_->result.has_value(); });
  }

  // Waits, then hands over the result. Call once.
  TaskResult<T> get() {
    wait();
    std::lock_guard lock(state_->mutex);
    return std::move(*state_->result);
  }

 private:
  std::shared_ptr<detail::TaskState<T>> state_;
};

}  // namespace orvel::core
