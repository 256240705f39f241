// The profile manifest reader and the staged-profile names: whatever bytes a profile folder's
// manifest holds, reading them never fails loudly, and a manifest that reads back is written
// again in the form it came from. The first line is also taken as a profile id and a package
// owner and name, which must give a folder name that stays one plain step.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "lethal_company/profile_layout.hpp"
#include "lethal_company/profile_manifest.hpp"

namespace lc = orvel::lethal_company;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto manifest = lc::parse_profile_manifest(text)) {
    const std::string written = lc::write_profile_manifest_json(*manifest);
    auto again = lc::parse_profile_manifest(written);
    FUZZ_REQUIRE(again.has_value());
    FUZZ_REQUIRE(lc::write_profile_manifest_json(*again) == written);
  }
  const std::string_view line = text.substr(0, text.find('\n'));
  const std::string slug = lc::slugify(line);
  for (char c : slug) {
    FUZZ_REQUIRE((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '.' || c == '_');
  }
  if (lc::is_valid_profile_id(line)) {
    FUZZ_REQUIRE(!line.empty() && line.size() <= 80 && line != "." && line != "..");
    FUZZ_REQUIRE(line.find('/') == std::string_view::npos);
  }
  return 0;
}
