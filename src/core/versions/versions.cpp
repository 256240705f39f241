/*
 * Orders loader version strings and reads strict three-part release versions. The two jobs differ
 * in how they treat bad input: the comparison never fails and counts an unreadable part as 0,
 * while the release parser refuses the whole text. Both read their digits through the same
 * range-checked helper.
 */
#include "core/versions/versions.hpp"

#include <fmt/format.h>

#include <limits>
#include <vector>

namespace orvel::core {
namespace {

constexpr std::string_view beta_suffix = "-beta";
constexpr std::uint64_t u32_max = std::numeric_limits<std::uint32_t>::max();

bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

// Digits only; nothing when empty, holding anything else or above the 32-bit range.
std::optional<std::uint32_t> read_u32(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (!is_ascii_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checking after every digit keeps value within 32 bits before the next multiplication, so the
    // 64-bit sum cannot overflow.
    if (value > u32_max) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// Allows one leading '+', then turns anything unreadable into 0: "+5" gives 5, "x" and "" give 0.
std::uint32_t loose_part(std::string_view part) {
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  return read_u32(part).value_or(0);
}

// Drops every trailing beta suffix, then splits at the dots: "1.20.x-beta" gives 1, 20, 0. The
// result has at least one number, even for empty text.
std::vector<std::uint32_t> loose_numbers(std::string_view text) {
  while (text.ends_with(beta_suffix)) text.remove_suffix(beta_suffix.size());
  std::vector<std::uint32_t> numbers;
  while (true) {
    std::size_t dot = text.find('.');
    numbers.push_back(loose_part(text.substr(0, dot)));
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return numbers;
}

}  // namespace

std::strong_ordering compare_loader_versions(std::string_view a, std::string_view b) {
  bool a_stable = !a.ends_with(beta_suffix);
  bool b_stable = !b.ends_with(beta_suffix);
  // Stability outranks the numbers, so "1.0" sorts above "2.0-beta".
  if (a_stable != b_stable)
    return a_stable ? std::strong_ordering::greater : std::strong_ordering::less;
  std::vector<std::uint32_t> a_numbers = loose_numbers(a);
  std::vector<std::uint32_t> b_numbers = loose_numbers(b);
  // Compares number by number, so 1.10 is above 1.9. When one list is a prefix of the other the
  // longer is greater: "1.21" sorts below "1.21.0".
  return a_numbers <=> b_numbers;
}

std::optional<ReleaseVersion> parse_release_version(std::string_view text) {
  if (text.size() > 24) return std::nullopt;
  std::uint32_t parts[3] = {};
  for (int index = 0; index < 3; ++index) {
    std::size_t dot = text.find('.');
    bool last = index == 2;
    // Exactly three parts: the third has no dot after it, the first two do.
    if (last != (dot == std::string_view::npos)) return std::nullopt;
    std::string_view part = text.substr(0, dot);
    // Refuses "01" but allows a plain "0", so each number has one spelling.
    if (part.size() > 1 && part.front() == '0') return std::nullopt;
    auto value = read_u32(part);
    if (!value) return std::nullopt;
    parts[index] = *value;
    if (!last) text.remove_prefix(dot + 1);
  }
  return ReleaseVersion{parts[0], parts[1], parts[2]};
}

// Gives back the very text that parse_release_version accepted, since leading zeros are refused
// there.
std::string to_string(const ReleaseVersion& version) {
  return fmt::format("{}.{}.{}", version.major, version.minor, version.patch);
}

}  // namespace orvel::core
