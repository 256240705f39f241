#pragma once
// A bounded group of tasks that fails as a whole: at most `limit` run at once, and the first
// failure stops the rest (their stop token is requested; tasks not started yet never start).
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <stop_token>
#include <utility>

#include "base/expected.hpp"
#include "core/runtime/runtime.hpp"

namespace orvel::core {

template <class E>
class TaskGroup {
 public:
  // `fault_error` is what the group reports when a task throws or is dropped at shutdown.
  TaskGroup(Runtime& runtime, std::size_t limit, E fault_error, Pool pool = Pool::worker)
      : runtime_(runtime),
        pool_(pool),
        state_(std::make_shared<State>(limit == 0 ? 1 : limit, std::move(fault_error))) {}

  // Tasks may refer to the caller's locals, so the group never outlives them: stop, then wait.
  ~TaskGroup() {
    cancel();
    wait();
  }

  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Waits for a free slot, then starts `f` (callable as f(std::stop_token) or f(), answering
  // expected<void, E>). False, with `f` not started, once the group has failed or was cancelled.
  template <class F>
  bool spawn(F&& f) {
    State& state = *state_;
    if (state.stop.stop_requested()) return false;
    state.slots.acquire();
    if (state.stop.stop_requested()) {
      state.slots.release();
      return false;
    }
    {
      std::lock_guard lock(state.mutex);
      ++state.running;
    }
    runtime_.spawn_on(pool_, [f = std::forward<F>(f),
                              finish = Finisher(state_)](std::stop_token runtime_stop) mutable {
      State& s = *finish.state;
      // Shutting the runtime down stops the group as well.
      std::stop_callback forward_stop(runtime_stop, [&s] { s.stop.request_stop(); });
      finish.ran = true;
      if (s.stop.stop_requested()) return;
      try {
        auto result = detail::invoke_task(f, s.stop.get_token());
        if (!result) s.fail(std::move(result).error());
      } catch (...) {
        s.fail(s.fault_error);
      }
    });
    return true;
  }

  // Waits until every started task has ended; answers the first failure, if any.
  orvel::expected<void, E> wait() {
    std::unique_lock lock(state_->mutex);
    state_->idle.wait(lock, [&] { return state_->running == 0; });
    if (state_->failure) return orvel::make_unexpected(*state_->failure);
    return {};
  }

  // Stops the group without a failure of its own.
  void cancel() { state_->stop.request_stop(); }

  std::stop_token stop_token() const { return state_->stop.get_token(); }
  bool failed() const {
    std::lock_guard lock(state_->mutex);
    return state_->failure.has_value();
  }

 private:
  struct State {
    State(std::size_t limit, E fault)
        : slots(static_cast<std::ptrdiff_t>(limit)), fault_error(std::move(fault)) {}

    void fail(E error) {
      {
        std::lock_guard lock(mutex);
        if (!failure) failure.emplace(std::move(error));
      }
      stop.request_stop();
    }

    std::counting_semaphore<> slots;
    std::stop_source stop;
    E fault_error;
    std::mutex mutex;
    std::condition_variable idle;
    std::size_t running = 0;
    std::optional<E> failure;
  };

  // Gives the slot back and counts the task as ended however it ends, even when the runtime
  // drops it unrun.
  struct Finisher {
    explicit Finisher(std::shared_ptr<State> s) : state(std::move(s)) {}
    Finisher(Finisher&& other) noexcept : state(std::move(other.state)), ran(other.ran) {}
    Finisher& operator=(Finisher&&) = delete;
    ~Finisher() {
      if (!state) return;
      if (!ran) state->fail(state->fault_error);
      state->slots.release();
      {
        std::lock_guard lock(state->mutex);
        --state->running;
      }
      state->idle.notify_all();
    }
    std::shared_ptr<State> state;
    bool ran = false;
  };

  Runtime& runtime_;
  Pool pool_;
  std::shared_ptr<State> state_;
};

}  // namespace orvel::core
