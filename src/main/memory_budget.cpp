#include "main/memory_budget.hpp"

#include <algorithm>

#include "platform/memory.hpp"

namespace orvel::app {

std::uint32_t memory_budget_gb_for(std::optional<std::uint64_t> physical_bytes) {
  constexpr std::uint64_t kGiB = 1ull << 30;
  if (!physical_bytes) return 24;
  const std::uint64_t gib = *physical_bytes / kGiB;
  const std::uint64_t budget = gib > 2 ? gib - 2 : 0;
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(budget, 2, 24));
}

std::uint32_t memory_budget_gb() {
  const auto status = platform::memory_status();
  return memory_budget_gb_for(status ? std::optional<std::uint64_t>(status->total_bytes)
                                     : std::nullopt);
}

}  // namespace orvel::app
