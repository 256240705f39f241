#pragma once
// A pool of threads that grows on demand up to a cap and never shrinks.
//
// Tasks here are plain functions, so a task that waits (for a blocking job, a child process, a
// group of downloads) holds its thread while it waits. A pool that started a fixed number of
// threads could then starve: every thread waiting on work queued behind it. So a job posted while
// no thread is free starts a new one, and only past the cap do jobs queue.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/unique_function.hpp"

namespace orvel::core {

class ThreadPool {
 public:
  // The job receives the stop token of the pool's shutdown.
  using Job = UniqueFunction<void(std::stop_token)>;

  explicit ThreadPool(std::size_t max_threads);
  // Requests stop, lets running jobs end, destroys queued jobs without running them, joins.
  ~ThreadPool();

  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // After shutdown has begun the job is destroyed unrun.
  void post(Job job);

  std::size_t thread_count() const;

 private:
  void run(std::stop_token stop);

  mutable std::mutex mutex_;
  std::condition_variable_any wake_;
  std::deque<Job> queue_;
  std::size_t idle_ = 0;
  std::size_t max_threads_;
  bool stopping_ = false;
  std::vector<std::jthread> threads_;
};

}  // namespace orvel::core
