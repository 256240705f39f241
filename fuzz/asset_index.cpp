// The asset index: whatever the reader accepts, written back in either record form, reads to the
// same objects.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "launch_records.hpp"

namespace lc = orvel::launch_commands;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto index = lc::parse_asset_index(text);
  if (!index) return 0;
  orvel::fuzz::require_round_trip(*index, orvel::fuzz::write_asset_index, lc::parse_asset_index);
  return 0;
}
