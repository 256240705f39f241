#include "core/runtime/thread_pool.hpp"

#include <utility>

namespace orvel::core {

ThreadPool::ThreadPool(std::size_t max_threads)
    : max_threads_(max_threads == 0 ? 1 : max_threads) {}

ThreadPool::~ThreadPool() {
  std::vector<std::jthread> threads;
  std::deque<Job> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    threads.swap(threads_);
    dropped.swap(queue_);
  }
  // Dropped jobs are destroyed outside the lock: their destructors may post or release things.
  dropped.clear();
  for (auto& thread : threads) thread.request_stop();
  wake_.notify_all();
  threads.clear();  // joins
}

void ThreadPool::post(Job job) {
  std::unique_lock lock(mutex_);
  if (stopping_) {
    lock.unlock();
    return;  // `job` is destroyed here, unrun
  }
  queue_.push_back(std::move(job));
  if (queue_.size() > idle_ && threads_.size() < max_threads_) {
    threads_.emplace_back([this](std::stop_token stop) { run(stop); });
  } else {
    wake_.notify_one();
  }
}

std::size_t ThreadPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

void ThreadPool::run(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    ++idle_;
    const bool woke = wake_.wait(lock, stop, [this] { return !queue_.empty(); });
    --idle_;
    if (!woke) break;
    Job job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      job(stop);
    } catch (...) {
      // A fault ends only the job that met it; the Runtime's wrappers report it where one waits.
    }
    job = nullptr;  // the job's captures die before the thread counts as idle again
    lock.lock();
  }
}

}  // namespace orvel::core
