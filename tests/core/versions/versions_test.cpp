/*
 * Checks two separate notions of a version. compare_loader_versions and loader_version_less order
 * loosely written loader versions: betas come before all stable ones, numbers compare by value,
 * and a part that is no number counts as 0 instead of being refused. parse_release_version is
 * strict and yields a ReleaseVersion only for three canonical numbers, which then compare part by
 * part. The same odd text, such as a leading plus sign or a part past 32 bits, can therefore be
 * ordered by the first and refused by the second.
 */
#include "core/versions/versions.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace orvel::core {
namespace {

TEST(LoaderVersions, OrderBetaFirstThenNumbers) {
  // Each pair is strictly ascending.
  const std::pair<std::string_view, std::string_view> ascending[] = {
      {"21.0.1-beta", "20.4.80"},  // every beta before every stable version
      {"20.4.80", "20.4.237"},     // numeric, not textual
      {"1.9.0", "1.10.0"},
      {"1.2.0-beta", "1.2.0"},
      {"1.2", "1.2.0"},  // a prefix orders first
      {"1.2.0-beta", "1.2.1-beta"},
      {"4294967294", "4294967295"},
      {"4294967296", "1"},           // does not fit: counts as 0
      {"9.0.0-beta", "1.1.0-BETA"},  // the suffix is case-sensitive: this one is stable
  };
  // Both directions are asked, so an order that is not antisymmetric shows up.
  for (auto [low, high] : ascending) {
    EXPECT_TRUE(compare_loader_versions(low, high) < 0) << low << " < " << high;
    EXPECT_TRUE(compare_loader_versions(high, low) > 0) << high << " > " << low;
  }
  // "x", "1a" and the gap in "1..3" all count as 0, a plus sign and leading zeros do not change a
  // number, and a repeated suffix counts once.
  const std::pair<std::string_view, std::string_view> equal[] = {
      {"x.5", "0.5"},
      {"1..3", "1.0.3"},
      {"+3.1", "3.1"},
      {"007.1", "7.1"},
      {"1.2-beta-beta", "1.2-beta"},
      {"", "0"},
      {"1a.2", "0.2"},
  };
  for (auto [a, b] : equal) EXPECT_TRUE(compare_loader_versions(a, b) == 0) << a << " == " << b;
}

TEST(LoaderVersions, StableSortKeepsTheNewestStableLast) {
  std::vector<std::string> versions = {"21.1.9",       "21.1.77",  "21.1.80-beta",
                                       "21.1.10-beta", "21.1.077", "21.1.50"};
  // "21.1.77" and "21.1.077" compare equal, so only a stable sort guarantees that they keep their
  // input order.
  std::stable_sort(versions.begin(), versions.end(), loader_version_less);
  EXPECT_EQ(versions, (std::vector<std::string>{"21.1.10-beta", "21.1.80-beta", "21.1.9", "21.1.50",
                                                "21.1.77", "21.1.077"}));
}

TEST(ReleaseVersion, ParsesOnlyThreeCanonicalNumbers) {
  EXPECT_EQ(parse_release_version("0.1.77"), (ReleaseVersion{0, 1, 77}));
  EXPECT_EQ(parse_release_version("0.0.0"), (ReleaseVersion{0, 0, 0}));
  EXPECT_EQ(parse_release_version("4294967295.0.0"), (ReleaseVersion{4294967295u, 0, 0}));
  // Unlike in the loader order, nothing is repaired here: 4294967296, one past the largest 32-bit
  // number, is refused and not read as 0.
  for (std::string_view text : {"01.2.3", "1.02.3", "1.2.03", "1.2", "1.2.3.4", "1.2.3.", ".1.2.3",
                                "1..2", "1.2..3", "+1.2.3", "1.2.3-beta", "1.2.3+build", " 1.2.3",
                                "1.2.3 ", "4294967296.0.0", "", "..", "a.b.c", "1.-2.3"}) {
    EXPECT_FALSE(parse_release_version(text).has_value()) << text;
  }
  // 25 bytes of valid parts is still too long; 24 is accepted.
  EXPECT_FALSE(parse_release_version("1000000000.100000000.1000").has_value());
  // 10 + 1 + 8 + 1 + 4 = 24 bytes. The text above has one more digit in its second part.
  EXPECT_TRUE(parse_release_version("1000000000.10000000.1000").has_value());
}

TEST(ReleaseVersion, OrdersNumericallyPartByPart) {
  // value() throws on a refused text, so a typo in a test version cannot pass as some other
  // version.
  auto v = [](std::string_view text) { return parse_release_version(text).value(); };
  const ReleaseVersion own = v("0.1.77");
  // An equal version is not a newer one.
  EXPECT_FALSE(v("0.1.77") > own);
  EXPECT_GT(v("0.1.78"), own);
  EXPECT_GT(v("0.2.0"), own);
  EXPECT_GT(v("1.0.0"), own);
  EXPECT_LT(v("0.1.76"), own);
  // As text "0.10.0" would come before "0.9.99". By value 10 is greater than 9, and the third part
  // is not reached.
  EXPECT_GT(v("0.10.0"), v("0.9.99"));
  EXPECT_EQ(to_string(v("4294967295.10.0")), "4294967295.10.0");
}

}  // namespace
}  // namespace orvel::core
