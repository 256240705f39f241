/*
 * Checks conversion between UTF-8, UTF-16 and code points, above all how malformed input turns
 * into U+FFFD instead of an error. Expected strings are built with repeat_fffd, so each table
 * states how many replacements a fault costs as well as where they fall. Valid text must come
 * through unchanged.
 */
#include "core/text/utf8.hpp"

#include <gtest/gtest.h>

namespace orvel::core {
namespace {

constexpr std::string_view fffd = "\xEF\xBF\xBD";

std::string repeat_fffd(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += fffd;
  return out;
}

TEST(Utf8, LossyDecodingReplacesEachMaximalSubpart) {
  struct Case {
    std::string_view input;
    std::string expected;
  };
  // In the first case F1 80 80, E1 80 and C2 are each a sequence cut short and cost one
  // replacement apiece, while the stray 80 and BF cost one per byte. E0 must be followed by A0 to
  // BF, so in E0 80 AF no two bytes belong together and three replacements result.
  const Case cases[] = {
      // The example of the Unicode standard, section 3.9: three, one and two replacements.
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + repeat_fffd(3) + "b" + repeat_fffd(1) + "c" + repeat_fffd(2) + "d"},
      {"\xC0\xAF", repeat_fffd(2)},          // overlong "/"
      {"\xE0\x80\xAF", repeat_fffd(3)},      // overlong three-byte form
      {"\xED\xA0\x80", repeat_fffd(3)},      // encoded surrogate U+D800
      {"\xF4\x90\x80\x80", repeat_fffd(4)},  // above U+10FFFF
      {"\xF5\x80", repeat_fffd(2)},          // never a lead byte
      {"\xFF", repeat_fffd(1)},
      {"a\xE2\x82", "a" + repeat_fffd(1)},                               // cut at the end
      {"\xE2\x82\xAC\xF0\x9F\x98\x80", "\xE2\x82\xAC\xF0\x9F\x98\x80"},  // € and 😀 stay
      {"\xEF\xBF\xBD", std::string(fffd)},  // a real U+FFFD is valid text
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.input));
    EXPECT_EQ(utf8_lossy(c.input), c.expected);
    // Ties the two functions together: text is valid exactly when lossy decoding leaves it
    // unchanged, which also holds for a genuine U+FFFD.
    EXPECT_EQ(is_valid_utf8(c.input), c.input == c.expected);
  }
}

TEST(Utf8, DecodeEncodeRoundTripAndCount) {
  std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // a é € 😀
  EXPECT_EQ(decode_utf8_lossy(text), U"a\u00E9\u20AC\U0001F600");
  EXPECT_EQ(encode_utf8(U"a\u00E9\u20AC\U0001F600"), text);
  EXPECT_EQ(count_chars(text), 4u);
  // A sequence cut short counts as the one replacement character it decodes to, not as two bytes.
  EXPECT_EQ(count_chars("\xE2\x82"), 1u);
  EXPECT_EQ(count_chars(""), 0u);
  std::string out;
  // A surrogate and a value above U+10FFFF have no UTF-8 form, so each is appended as U+FFFD.
  append_utf8(out, 0xD800);
  append_utf8(out, 0x110000);
  EXPECT_EQ(out, repeat_fffd(2));
}

TEST(Utf16, UnpairedSurrogatesBecomeReplacementCharacters) {
  struct Case {
    std::u16string_view input;
    std::string expected;
  };
  // A high surrogate pairs only with a low one directly after it. In D800 D800 DC00 the first unit
  // is therefore alone and replaced, and the other two form U+10000, F0 90 80 80 in UTF-8.
  const Case cases[] = {
      {u"java.exe", "java.exe"},
      {u"\u00E9\u20AC", "\xC3\xA9\xE2\x82\xAC"},
      {std::u16string_view(u"\xD83D\xDE00", 2), "\xF0\x9F\x98\x80"},
      {std::u16string_view(u"a\xD800"
                           u"b",
                           3),
       "a" + repeat_fffd(1) + "b"},                                // lone high
      {std::u16string_view(u"a\xDC00", 2), "a" + repeat_fffd(1)},  // lone low
      {std::u16string_view(u"\xD800", 1), repeat_fffd(1)},         // high at the end
      {std::u16string_view(u"\xDE00\xD83D", 2), repeat_fffd(2)},   // reversed pair
      {std::u16string_view(u"\xD800\xD800\xDC00", 3), repeat_fffd(1) + "\xF0\x90\x80\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf16_to_string_lossy(c.input), c.expected);
  // The emoji needs a surrogate pair, and the bad byte becomes the single unit FFFD.
  EXPECT_EQ(utf8_to_utf16_lossy("\xF0\x9F\x98\x80\xFF"), std::u16string(u"\xD83D\xDE00\xFFFD"));
}

}  // namespace
}  // namespace orvel::core
