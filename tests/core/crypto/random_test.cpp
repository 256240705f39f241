/*
 * Checks random bytes, version 4 UUIDs, UUID parsing and constant-time comparison. Fixed input
 * bytes make the forced UUID bits predictable, while the generated values can only be checked for
 * shape and distinctness. Parsing is tested with listed texts and then by reading back what the
 * two formatters write.
 */
#include "core/crypto/random.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

namespace orvel::core {
namespace {

using ::testing::MatchesRegex;

TEST(Random, BytesAreFilledAndDiffer) {
  auto a = random_bytes(32);
  auto b = random_bytes(32);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32u);
  // Two independent 32-byte draws match with a chance of 1 in 2^256, so equality means the source
  // is broken.
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(random_bytes(0).value().empty());
}

TEST(Uuid, VersionAndVariantBitsAreForced) {
  // All ones and all zeros show both setting and clearing: byte 6 goes from 0xff to 0x4f and from
  // 0x00 to 0x40, byte 8 to 0xbf and 0x80.
  UuidBytes ones;
  ones.fill(0xff);
  EXPECT_EQ(format_uuid(make_uuid_v4(ones)), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  EXPECT_EQ(format_uuid(make_uuid_v4(UuidBytes{})), "00000000-0000-4000-8000-000000000000");
  EXPECT_EQ(format_uuid_simple(make_uuid_v4(UuidBytes{})), "00000000000040008000000000000000");
}

TEST(Uuid, RandomUuidsAreWellFormedAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto text = uuid_v4();
    ASSERT_TRUE(text);
    // Every variant nibble 8, 9, a and b is possible; lowercase only.
    EXPECT_THAT(*text, MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                                    "[0-9a-f]{12}"));
    seen.insert(*text);
    auto simple = uuid_v4_simple();
    ASSERT_TRUE(simple);
    // The same layout without hyphens: 12 + 1 + 3 + 1 + 15 = 32 digits, with the version at index
    // 12 and the variant at index 16.
    EXPECT_THAT(*simple, MatchesRegex("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}"));
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(UuidText, ReadsTheFourFormsAndNothingNear) {
  const UuidBytes expected{0x67, 0xe5, 0x50, 0x44, 0x10, 0xb1, 0x42, 0x6f,
                           0x92, 0x47, 0xbb, 0x68, 0x0e, 0x5f, 0xe0, 0xc8};
  // Plain, hyphenated, braced and URN forms; hex digits may be in either case, even mixed.
  for (std::string_view text : {
           "67e5504410b1426f9247bb680e5fe0c8",
           "67E5504410B1426F9247BB680E5FE0C8",
           "67e55044-10b1-426f-9247-bb680e5fe0c8",
           "67e55044-10B1-426f-9247-BB680e5fe0c8",
           "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
           "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
       }) {
    EXPECT_EQ(parse_uuid_text(text), expected) << text;
  }
  // Near misses: wrong lengths, a missing or shifted hyphen, unbalanced or wrong brackets, and
  // braces or the URN prefix around the unhyphenated form. The prefix is case-sensitive although
  // the digits are not. The "+" and "-" cases matter because number parsers may accept a sign
  // where a digit belongs.
  for (std::string_view text :
       {"", "67e5504410b1426f9247bb680e5fe0c", "67e5504410b1426f9247bb680e5fe0c8a",
        "67e5504410b1426f9247bb680e5fe0cg", "67e55044-10b1-426f-9247bb680e5fe0c8",
        "67e5504-410b1-426f-9247-bb680e5fe0c8", "67e55044-10b1-426f-9247-bb680e5fe0c8 ",
        "{67e55044-10b1-426f-9247-bb680e5fe0c8", "(67e55044-10b1-426f-9247-bb680e5fe0c8)",
        "{67e5504410b1426f9247bb680e5fe0c8}", "URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8",
        "urn:uuid:67e5504410b1426f9247bb680e5fe0c8", "67e55044-10b1-426f-9247-bb680e5fe0c+",
        "-7e55044-10b1-426f-9247-bb680e5fe0c8a"}) {
    EXPECT_FALSE(parse_uuid_text(text)) << text;
  }
  const auto made = random_uuid_v4();
  ASSERT_TRUE(made);
  EXPECT_EQ(parse_uuid_text(format_uuid(*made)), *made);
  EXPECT_EQ(parse_uuid_text(format_uuid_simple(*made)), *made);
}

TEST(ConstantTime, EqualsComparesLengthAndEveryByte) {
  EXPECT_TRUE(constant_time_equals("", ""));
  EXPECT_TRUE(constant_time_equals("secret-token", "secret-token"));
  EXPECT_FALSE(constant_time_equals("secret-token", "secret-tokeN"));
  EXPECT_FALSE(constant_time_equals("Secret-token", "secret-token"));
  EXPECT_FALSE(constant_time_equals("secret", "secret-token"));
  EXPECT_FALSE(constant_time_equals("", "x"));
  // The explicit lengths keep the bytes after the NUL; a comparison that stopped there would call
  // these equal.
  EXPECT_FALSE(constant_time_equals(std::string_view("a\0b", 3), std::string_view("a\0c", 3)));
}

}  // namespace
}  // namespace orvel::core
