#pragma once
// The task runtime: a worker pool for command tasks and background work, and a blocking pool for
// file work, process waits and output pumps.
//
// A task is any callable taking nothing or a std::stop_token (stop is requested when the runtime
// shuts down). Waiting inside a task is allowed and holds the task's thread; the pools grow so
// that waiting cannot starve them (see thread_pool.hpp).
#include <cstddef>
#include <utility>

#include "core/runtime/task.hpp"
#include "core/runtime/thread_pool.hpp"

namespace orvel::core {

struct RuntimeOptions {
  std::size_t max_workers = 64;
  std::size_t max_blocking = 512;
};

enum class Pool { worker, blocking };

class Runtime {
 public:
  explicit Runtime(RuntimeOptions options = {});
  // Requests stop everywhere, lets running tasks end and drops queued ones (their handles report
  // a fault).
  ~Runtime() = default;

  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // One task on the worker pool that nobody waits for. Its result is dropped; a fault ends only it.
  template <class F>
  void spawn_detached(F&& f) {
    workers_.post([f = std::forward<F>(f)](std::stop_token stop) mutable {
      try {
        detail::invoke_task(f, std::move(stop));
      } catch (...) {
      }
    });
  }

  // A task on the worker pool whose result is awaited through the handle.
  template <class F>
  auto spawn(F&& f) {
    return spawn_on(Pool::worker, std::forward<F>(f));
  }

  // File work, process waits and other blocking calls.
  template <class F>
  auto spawn_blocking(F&& f) {
    return spawn_on(Pool::blocking, std::forward<F>(f));
  }

  template <class F>
  auto spawn_on(Pool pool, F&& f) {
    using Fn = std::decay_t<F>;
    using R = detail::task_result_t<Fn>;
    detail::TaskPromise<R> promise;
    TaskHandle<R> handle(promise.state());
    pool_of(pool).post(
        [f = Fn(std::forward<F>(f)), promise = std::move(promise)](std::stop_token stop) mutable {
          detail::run_into(f, std::move(stop), promise);
        });
    return handle;
  }

  ThreadPool& pool_of(Pool pool) { return pool == Pool::worker ? workers_ : blocking_; }

 private:
  // Workers are torn down first: a worker task may still be waiting for a blocking job.
  ThreadPool blocking_;
  ThreadPool workers_;
};

// The process-wide runtime, created on first use. It is never destroyed: detached tasks (a running
// game's watcher, say) must not hold up the end of the process.
Runtime& runtime();

}  // namespace orvel::core
