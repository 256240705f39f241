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

#ifdef ORVEL_TEST_HOOKS
namespace test_hooks {
// The physical memory memory_budget_gb reads from here on: bytes, or none for "unreadable".
void set_physical_memory(std::optional<std::uint64_t> bytes);
// Back to the machine's own memory.
void reset_physical_memory();
}  // namespace test_hooks
#endif

}  // namespace orvel::app
