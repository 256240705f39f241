// The game publisher's version list: whatever the reader accepts, written back in either record
// form, reads to the same list.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "launch_records.hpp"

namespace lc = orvel::launch_commands;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto manifest = lc::read_version_manifest(text);
  if (!manifest) return 0;
  orvel::fuzz::require_round_trip(*manifest, orvel::fuzz::write_version_manifest,
                                  lc::read_version_manifest);
  return 0;
}
