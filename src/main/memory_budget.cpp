/*
 * Derives a memory budget from the physical total and falls back to a fixed figure when the
 * reading fails. With ORVEL_TEST_HOOKS defined, an override guarded by a mutex is consulted before
 * the platform, and both paths use the same calculation.
 */
#include "main/memory_budget.hpp"

#include <algorithm>
#include <mutex>

#include "platform/memory.hpp"

namespace orvel::app {

std::uint32_t memory_budget_gb_for(std::optional<std::uint64_t> physical_bytes) {
  constexpr std::uint64_t kGiB = 1ull << 30;
  if (!physical_bytes) return 24;
  const std::uint64_t gib = *physical_bytes / kGiB;
  // The comparison comes first because unsigned subtraction would wrap: 1 GiB gives 0, raised to
  // 2, while 16 GiB gives 14 and 64 GiB is lowered from 62 to 24.
  const std::uint64_t budget = gib > 2 ? gib - 2 : 0;
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(budget, 2, 24));
}

#ifdef ORVEL_TEST_HOOKS
namespace {
std::mutex physical_override_mutex;
// The outer optional tells whether an override is set, the inner one whether its reading counts as
// successful.
std::optional<std::optional<std::uint64_t>> physical_override;
}  // namespace

namespace test_hooks {
void set_physical_memory(std::optional<std::uint64_t> bytes) {
  std::lock_guard lock(physical_override_mutex);
  physical_override = bytes;
}
void reset_physical_memory() {
  std::lock_guard lock(physical_override_mutex);
  physical_override.reset();
}
}  // namespace test_hooks
#endif

std::uint32_t memory_budget_gb() {
#ifdef ORVEL_TEST_HOOKS
  {
    std::lock_guard lock(physical_override_mutex);
    if (physical_override) return memory_budget_gb_for(*physical_override);
  }
#endif
  const auto status = platform::memory_status();
  return memory_budget_gb_for(status ? std::optional<std::uint64_t>(status->total_bytes)
                                     : std::nullopt);
}

}  // namespace orvel::app
