/*
 * Keeps one process-wide hook behind a mutex, for a test to set and an activation to run.
 */
#include "rdr2/deployment_seams.hpp"

#ifdef ORVEL_TEST_HOOKS
#include <mutex>

namespace orvel::rdr2::testing_seams {
namespace {
std::mutex& hook_mutex() {
  static std::mutex mutex;
  return mutex;
}
std::function<void()>& hook() {
  static std::function<void()> value;
  return value;
}
}  // namespace

void set_before_second_check(std::function<void()> value) {
  std::lock_guard lock(hook_mutex());
  hook() = std::move(value);
}

void before_second_check() {
  // The copy is called after the lock is released, so a hook may call set_before_second_check
  // without deadlock.
  std::function<void()> copy;
  {
    std::lock_guard lock(hook_mutex());
    copy = hook();
  }
  if (copy) copy();
}

}  // namespace orvel::rdr2::testing_seams
#endif
