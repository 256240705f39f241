// A version's metadata document (also a loader profile): whatever the reader accepts, written
// back in either record form, reads to the same record; the optional Java version reader takes
// the same document's value the way the local server's metadata uses it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/json/json_record.hpp"
#include "launch_records.hpp"

namespace lc = orvel::launch_commands;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  {
    orvel::core::JsonCursor cursor(text);
    auto java = lc::read_optional_java_version(cursor);
    if (java && cursor.finish() && *java) {
      const std::string again = orvel::core::dump_json_compact(
          orvel::fuzz::Json{{"majorVersion", (*java)->majorVersion}});
      orvel::core::JsonCursor reread(again);
      auto same = lc::read_optional_java_version(reread);
      FUZZ_REQUIRE(same && *same == *java);
    }
  }
  auto metadata = lc::read_version_metadata(text);
  if (!metadata) return 0;
  orvel::fuzz::require_round_trip(*metadata, orvel::fuzz::write_version_metadata,
                                  lc::read_version_metadata);
  return 0;
}
