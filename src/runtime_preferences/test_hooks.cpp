#include "runtime_preferences/test_hooks.hpp"

#ifdef ORVEL_TEST_HOOKS
#include <mutex>

namespace orvel::runtime_preferences::test_hooks {
namespace {

std::mutex hook_mutex;
std::function<void()>& hook_slot() {
  static std::function<void()> slot;
  return slot;
}

}  // namespace

void set_before_options_replace(std::function<void()> hook) {
  std::lock_guard lock(hook_mutex);
  hook_slot() = std::move(hook);
}

void before_options_replace() {
  std::function<void()> hook;
  {
    std::lock_guard lock(hook_mutex);
    hook = hook_slot();
  }
  if (hook) hook();
}

}  // namespace orvel::runtime_preferences::test_hooks
#endif
