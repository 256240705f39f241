#pragma once
// Physical memory of the machine, for sizing the game's heap.
#include <cstdint>
#include <optional>
#include <string_view>

namespace orvel::platform {

struct MemoryStatus {
  std::uint64_t total_bytes = 0;
  std::uint64_t available_bytes = 0;
};

// /proc/meminfo (MemTotal, MemAvailable: what could be had without swapping), else sysinfo(2)
// (whose free figure leaves out reclaimable cache). Nothing when neither can be read.
std::optional<MemoryStatus> memory_status();

// The /proc/meminfo reading, apart for tests: nothing unless both lines are present.
std::optional<MemoryStatus> parse_meminfo(std::string_view text);

}  // namespace orvel::platform
