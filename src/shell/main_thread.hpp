#pragma once
// GTK belongs to the main thread; everything else hands its work over to it.
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>

namespace orvel::shell {

// Whether the interface loop runs; once it has stopped, nothing posted to it would ever run.
void set_main_loop_running(bool running);
bool main_loop_running();
bool on_main_thread();

// Runs `task` on the main thread: at once when called there, else as soon as the loop is idle.
void post_to_main(std::function<void()> task);
// Runs `task` on the main thread from a later turn of the loop, never from within the caller.
void post_to_main_later(std::function<void()> task);

// Runs `task` on the main thread and waits for its value; `fallback` when the loop is gone or does
// not answer within `limit` (a window query must never hang a worker forever).
template <typename T>
T run_on_main_sync(std::function<T()> task, T fallback,
                   std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  if (on_main_thread()) return task();
  if (!main_loop_running()) return fallback;
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  post_to_main([promise, task = std::move(task)] { promise->set_value(task()); });
  if (future.wait_for(limit) != std::future_status::ready) return fallback;
  return future.get();
}

}  // namespace orvel::shell
