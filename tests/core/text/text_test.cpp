/*
 * Runs the text helpers over tables of input and expected output: cleaning and cutting, Unicode
 * white space, full lowercasing and the ASCII-only case helpers. Non-ASCII input is mostly written
 * as UTF-8 byte escapes, which keeps the character boundaries visible. A literal is split after an
 * escape where the next letter would be read as another hex digit. Inputs holding a zero byte
 * carry an explicit length, since a view made from a plain literal ends at the first zero.
 */
#include "core/text/text.hpp"

#include <gtest/gtest.h>

namespace orvel::core {
namespace {

// Shared by two tests that count `limit` differently. sanitize_text counts what is left after
// controls are dropped, so "\n\n\nabc" cut at 2 gives "ab"; truncate_chars counts controls too, so
// "a\nb" cut at 2 gives "a\n".
struct CutCase {
  std::string_view input;
  std::size_t limit;
  std::string_view expected;
};

TEST(SanitizeText, DropsControlsAndKeepsTheFirstCharacters) {
  const CutCase cases[] = {
      {"Sodium", 64, "Sodium"},
      {"a\tb\nc\rd\x01"
       "e\x1f"
       "f\x7fg",
       64, "abcdefg"},  // C0 and DEL
      {"a\xC2\x85"
       "b\xC2\x9F"
       "c\xC2\xA0"
       "d",
       64,
       "abc\xC2\xA0"
       "d"},                             // C1 go, U+00A0 stays
      {"\n\n\nabc", 2, "ab"},            // dropped ones do not count
      {"h\xC3\xA9llo", 2, "h\xC3\xA9"},  // scalar values, not bytes
      {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 2, "\xF0\x9F\x98\x80\xF0\x9F\x98\x80"},
      {"e\xCC\x81x", 1, "e"},            // a combining mark is its own
      {"  padded  ", 64, "  padded  "},  // no trimming
      {"abc", 0, ""},
      {"", 5, ""},
      {"a\xFF"
       "b",
       64,
       "a\xEF\xBF\xBD"
       "b"},  // malformed byte
  };
  // PrintToString escapes the input, so a failing case can be told apart even when it consists of
  // invisible characters.
  for (const auto& c : cases) {
    EXPECT_EQ(sanitize_text(c.input, c.limit), c.expected) << testing::PrintToString(c.input);
  }
}

TEST(StripControlChars, KeepsTabAndLineBreaksOnly) {
  // Only the control character itself goes, not the sequence it starts: ESC is removed from a
  // colour code and "[31m" stays as text. In UTF-8 the C1 controls are C2 80 to C2 9F, so C2 A0
  // just past them is kept, as is the zero width space, which is not a control.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"[12:00:01] [main/INFO]: ok\r\n", "[12:00:01] [main/INFO]: ok\r\n"},
      {"col\tumn", "col\tumn"},
      {"\x1b[31mred\x1b[0m", "[31mred[0m"},
      {"a\x01"
       "b\x0b"
       "c\x0c"
       "d\x7f"
       "e",
       "abcde"},
      {"a\xC2\x80"
       "b\xC2\x9F"
       "c\xC2\xA0",
       "abc\xC2\xA0"},
      {"\xE2\x80\x8B\xF0\x9F\x98\x80", "\xE2\x80\x8B\xF0\x9F\x98\x80"},
  };
  for (auto [input, expected] : cases) {
    EXPECT_EQ(strip_control_chars(input), expected) << testing::PrintToString(input);
  }
  EXPECT_EQ(strip_control_chars(std::string_view("a\0b", 3)), "ab");
}

TEST(TruncateChars, CutsScalarValuesOnly) {
  // The cut falls between whole characters: two characters of the "\xC3\xA9t\xC3\xA9" case are
  // three bytes, and one emoji is four.
  const CutCase cases[] = {
      {"lethal", 3, "let"},
      {"lethal", 100, "lethal"},
      {"lethal", 0, ""},
      {"\xC3\xA9t\xC3\xA9", 2, "\xC3\xA9t"},
      {"\xF0\x9F\x98\x80x", 1, "\xF0\x9F\x98\x80"},
      {"a\nb", 2, "a\n"},  // controls are kept and counted
  };
  for (const auto& c : cases) EXPECT_EQ(truncate_chars(c.input, c.limit), c.expected);
}

TEST(WhiteSpace, FollowsTheUnicodeProperty) {
  for (char32_t c : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00A0', U'\u1680',
                     U'\u2000', U'\u200A', U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000'}) {
    // Cast to a number because C++20 deletes the output of char32_t to narrow streams.
    EXPECT_TRUE(is_white_space(c)) << static_cast<std::uint32_t>(c);
  }
  // Near misses: U+200B, U+180E, U+FEFF and U+2060 are invisible but lack the White_Space
  // property, and so does the control U+001C. 0x110000 lies past the last code point and must
  // simply answer false.
  for (char32_t c : {U'a', U'\0', U'\x1C', U'\u200B', U'\u180E', U'\uFEFF', U'\u2060',
                     static_cast<char32_t>(0x110000)}) {
    EXPECT_FALSE(is_white_space(c)) << static_cast<std::uint32_t>(c);
  }
}

TEST(WhiteSpace, TrimRemovesOnlyTheEnds) {
  // White space may take several bytes, as U+3000 (E3 80 80) at the front and U+0085 (C2 85) near
  // the end do, so both ends must be trimmed by character and not by byte.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"  name  ", "name"},
      {"\xE3\x80\x80 two words\xC2\x85\t", "two words"},
      {"\xE2\x80\x8Bzero width\xE2\x80\x8B", "\xE2\x80\x8Bzero width\xE2\x80\x8B"},
      {" \t\r\n ", ""},
      {"", ""},
      {"inner  \xC2\xA0 space", "inner  \xC2\xA0 space"},
  };
  for (auto [input, expected] : cases) {
    EXPECT_EQ(trim_white_space(input), expected) << testing::PrintToString(input);
  }
}

TEST(Lowercase, UsesTheFullRootLocaleMapping) {
  // The mapping depends on context and changes lengths. Sigma becomes the final form only at the
  // end of a word after a letter, İ grows from two bytes to three, and ẞ shrinks from three to
  // two.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Alpha Pack", "alpha pack"},
      {"\xCE\x91\xCE\xA3", "\xCE\xB1\xCF\x82"},  // ΑΣ → ας (final sigma)
      {"\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},  // ΣΑ → σα
      {"\xC4\xB0", "i\xCC\x87"},                 // İ → i + combining dot
      {"I", "i"},                                // no Turkish dotless ı
      {"\xE1\xBA\x9E", "\xC3\x9F"},              // ẞ → ß
      {"Stra\xC3\x9F"
       "e",
       "stra\xC3\x9F"
       "e"},
      {"\xC3\x84\xC3\x96\xC3\x9C", "\xC3\xA4\xC3\xB6\xC3\xBC"},  // ÄÖÜ
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},                  // Deseret, outside the BMP
      {"A\xFF", "a\xEF\xBF\xBD"},
      {"@AZ[`az{ 09~", "@az[`az{ 09~"},  // the letters' neighbours stay
      {std::string_view("A\0B", 3), std::string_view("a\0b", 3)},
      {"", ""},
  };
  for (auto [input, expected] : cases) {
    EXPECT_EQ(unicode_lowercase(input), expected) << testing::PrintToString(input);
  }
  // Many lengthening characters in a row outgrow any first guess of the output size.
  std::string many;
  std::string many_lowered;
  // Each round adds two bytes of input and three of output, so 200 bytes must lowercase to 300.
  for (int i = 0; i < 100; ++i) {
    many += "\xC4\xB0";
    many_lowered += "i\xCC\x87";
  }
  EXPECT_EQ(unicode_lowercase(many), many_lowered);
}

TEST(Ascii, CaseHelpersTouchAsciiLettersOnly) {
  EXPECT_EQ(ascii_lowercase("JAVAW.EXE"), "javaw.exe");
  // The two bytes of Ä pass through untouched while the letters after them are lowered.
  EXPECT_EQ(ascii_lowercase("\xC3\x84"
                            "BC"),
            "\xC3\x84"
            "bc");
  EXPECT_TRUE(ascii_equals_ignore_case("Java.EXE", "java.exe"));
  // A matching prefix is not enough; the lengths must agree too.
  EXPECT_FALSE(ascii_equals_ignore_case("java.exe", "java.ex"));
  // Ä and ä differ only in case, but outside ASCII the bytes have to match exactly.
  EXPECT_FALSE(ascii_equals_ignore_case("\xC3\x84", "\xC3\xA4"));
  EXPECT_FALSE(ascii_equals_ignore_case("[", "{"));  // 0x5B and 0x7B differ by the case bit
}

}  // namespace
}  // namespace orvel::core
