#pragma once
// Version texts: the loose order of loader versions from Maven listings, and the strict
// three-number release versions of the launcher itself.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvel::core {

// The order of loader versions ("21.1.77", "21.1.80-beta", "47.3.12"):
// 1. A text ending in "-beta" (exactly, case-sensitive) orders before every text that does not.
// 2. Within each group the numbers decide. Every trailing "-beta" is removed, the rest is split
//    at "." and each part read as an unsigned 32-bit decimal number with an optional leading
//    "+"; leading zeros are allowed ("007" is 7). A part that is empty, holds anything else
//    ("x", "1a", " 1") or does not fit in 32 bits counts as 0, so "x.5" equals "0.5".
// 3. The numbers compare one by one from the left; when one list is a prefix of the other the
//    shorter orders first, so "1.2" < "1.2.0" (they are not equal).
// This is a total preorder: different texts can compare equal ("1.02" and "1.2"), so sort with
// std::stable_sort when the listing order of equals matters.
std::strong_ordering compare_loader_versions(std::string_view a, std::string_view b);
inline bool loader_version_less(std::string_view a, std::string_view b) {
  return compare_loader_versions(a, b) < 0;
}

// A release version: exactly "major.minor.patch", each part 1 or more ASCII digits without a
// sign, without a leading zero (except "0" itself) and at most 4,294,967,295, the whole text at
// most 24 bytes. No pre-release or build suffix is accepted. Ordered numerically part by part.
struct ReleaseVersion {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;
  friend constexpr auto operator<=>(const ReleaseVersion&, const ReleaseVersion&) = default;
};

std::optional<ReleaseVersion> parse_release_version(std::string_view text);
std::string to_string(const ReleaseVersion& version);

}  // namespace orvel::core
