#pragma once
// How much memory a game or a local server may be given, in whole gibibytes.
#include <cstdint>
#include <optional>

namespace orvel::app {

// The physical memory in whole GiB (rounded down) minus 2, kept within 2 to 24; 24 when the
// memory could not be read.
std::uint32_t memory_budget_gb_for(std::optional<std::uint64_t> physical_bytes);

// The same for this machine, read fresh on every call.
std::uint32_t memory_budget_gb();

}  // namespace orvel::app
