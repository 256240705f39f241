/*
 * Hands closures from other threads to GLib's default main context and tells callers which thread
 * they are on. A posted closure is moved to the heap, run once and freed by the source's destroy
 * notifier.
 */
#include "shell/main_thread.hpp"

#include <glib.h>

#include <atomic>
#include <thread>

namespace orvel::shell {

namespace {
std::atomic<bool> g_loop_running{false};
std::thread::id g_main_thread = std::this_thread::get_id();  // static init runs on the main thread
}  // namespace

void set_main_loop_running(bool running) {
  g_loop_running.store(running);
}
bool main_loop_running() {
  return g_loop_running.load();
}

bool on_main_thread() {
  return std::this_thread::get_id() == g_main_thread;
}

void post_to_main(std::function<void()> task) {
  auto* heap = new std::function<void()>(std::move(task));
  // Runs the task before returning when the caller already owns the default context, so callers
  // must allow for that.
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void post_to_main_later(std::function<void()> task) {
  auto* heap = new std::function<void()>(std::move(task));
  // An idle source waits for a later turn even on the main thread.
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace orvel::shell
