/*
 * Holds two one-shot fault flags and one lasting callback with which tests disturb the module. The
 * first check after arming clears its flag through exchange, so arming twice before a check still
 * gives one fault.
 */
#include "runtime_preferences/test_hooks.hpp"

#ifdef ORVEL_TEST_HOOKS
#include <atomic>
#include <mutex>
#include <stdexcept>

namespace orvel::runtime_preferences::test_hooks {
namespace {

std::mutex hook_mutex;
std::function<void()>& hook_slot() {
  static std::function<void()> slot;
  return slot;
}

std::atomic<bool> failing_job{false};
std::atomic<bool> failing_backup{false};

}  // namespace

void fail_next_job() {
  failing_job.store(true);
}

void before_job() {
  if (failing_job.exchange(false)) throw std::runtime_error("injected job fault");
}

void fail_next_backup_write() {
  failing_backup.store(true);
}

bool backup_write_fails() {
  return failing_backup.exchange(false);
}

void set_before_options_replace(std::function<void()> hook) {
  std::lock_guard lock(hook_mutex);
  hook_slot() = std::move(hook);
}

void before_options_replace() {
  // Copied under the mutex but run after its release, so a hook may itself call
  // set_before_options_replace without deadlock.
  std::function<void()> hook;
  {
    std::lock_guard lock(hook_mutex);
    hook = hook_slot();
  }
  if (hook) hook();
}

}  // namespace orvel::runtime_preferences::test_hooks
#endif
