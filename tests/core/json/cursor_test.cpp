/*
 * Pins down the JSON cursor: which documents it accepts, the exact text and position of its
 * errors, and how it converts strings and numbers. Most checks wrap a text in a cursor, read or
 * skip a value and compare either the result or the message. Containers are walked by opening them
 * and then asking for the next key or element before reading a value, and finish() confirms that
 * nothing but white space is left. Messages are compared in full, so changing their wording or
 * their column counting breaks these tests.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/json_cursor.hpp"
#include "core/json/json_value.hpp"

namespace orvel::core {
namespace {

// Three levels give "[[[]]]". The n-th opening bracket sits at column n, which the depth tests use
// to predict error positions.
std::string nested_arrays(std::size_t levels) {
  return std::string(levels, '[') + std::string(levels, ']');
}

// Walks a document the way a record reader does, reading every value (so every level counts).
JsonResult<void> read_everything(JsonCursor& c) {
  auto v = read_json_value(c);
  if (!v) return make_unexpected(v.error());
  // A complete first value is not enough: text after it, as in "{} {}", is reported from here and
  // not by the value reader.
  return c.finish();
}

std::string error_of(std::string_view text, JsonReadOptions options = {}) {
  JsonCursor c(text, options);
  auto r = read_everything(c);
  return r ? std::string("ok") : r.error().message;
}

struct DocumentCase {
  const char* name;
  std::string text;
  std::string expected;  // "ok" or the error text
};

TEST(JsonCursorDocument, AcceptsOneValueAndRefusesEverythingElse) {
  const std::vector<DocumentCase> cases = {
      {"plain object", R"({"a":[1,2,{"b":null}],"c":"d"})", "ok"},
      {"white space around", " \t\r\n[true, false] \n", "ok"},
      {"scalar document", "\"text\"", "ok"},
      {"byte-order mark", "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"second value", "{} {}", "trailing characters at line 1 column 4"},
      {"stray character", "[1]x", "trailing characters at line 1 column 4"},
      {"form feed is no white space", "[1]\f", "trailing characters at line 1 column 4"},
      {"empty", "", "EOF while parsing a value at line 1 column 1"},
      {"only blanks", "  \n ", "EOF while parsing a value at line 2 column 2"},
      {"comment", "[1 /* c */]", "expected `,` or `]` at line 1 column 4"},
      {"line comment", "// c\n{}", "expected value at line 1 column 1"},
      {"trailing comma in array", "[1,]", "trailing comma at line 1 column 4"},
      {"trailing comma in object", R"({"a":1,})", "trailing comma at line 1 column 8"},
      {"unquoted key", "{a:1}", "key must be a string at line 1 column 2"},
      {"missing colon", R"({"a" 1})", "expected `:` at line 1 column 6"},
      {"unclosed array", "[1,2", "EOF while parsing a list at line 1 column 5"},
      {"unclosed object", R"({"a":1)", "EOF while parsing an object at line 1 column 7"},
      {"unclosed string", "\"abc", "EOF while parsing a string at line 1 column 5"},
      {"bad literal", "[tru]", "expected ident at line 1 column 5"},
      {"single quotes", "['a']", "expected value at line 1 column 2"},
      {"leading zero", "[01]", "invalid number at line 1 column 3"},
      {"bare minus", "[-]", "invalid number at line 1 column 3"},
      {"fraction without digits", "[1.]", "invalid number at line 1 column 4"},
      {"huge float", "[1e400]", "number out of range at line 1 column 2"},
      {"tiny float is zero", "[1e-400, -0.0, 123456789012345678901234567890]", "ok"},
      {"raw control character", "[\"a\tb\"]",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 4"},
      {"invalid escape", R"(["\x"])", "invalid escape at line 1 column 4"},
      {"lone high surrogate", R"(["\ud800"])",
       "lone leading surrogate in hex escape at line 1 column 9"},
      {"high surrogate then letter", R"(["\ud800\u0041"])",
       "lone leading surrogate in hex escape at line 1 column 9"},
      {"lone low surrogate", R"(["\udc00"])", "invalid unicode code point at line 1 column 9"},
      {"invalid UTF-8 byte", "[\"a\xFF\"]", "invalid unicode code point at line 1 column 4"},
      {"overlong UTF-8", "[\"\xC0\xAF\"]", "invalid unicode code point at line 1 column 3"},
      {"UTF-8 surrogate", "[\"\xED\xA0\x80\"]", "invalid unicode code point at line 1 column 3"},
      {"truncated UTF-8", "[\"\xE2\x82\"]", "invalid unicode code point at line 1 column 3"},
      {"valid UTF-8", "[\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"]", "ok"},
      {"error on a later line", "{\n  \"a\": [1,\n   2,,]\n}", "expected value at line 3 column 6"},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(error_of(tc.text), tc.expected) << tc.name;
  }
}

TEST(JsonCursorStrings, DecodesEscapesAndSurrogatePairs) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"("plain")", "plain"},
      {R"("a\"b\\c\/d\b\f\n\r\t")", "a\"b\\c/d\b\f\n\r\t"},
      {R"("\u00e9\u20AC")", "\xC3\xA9\xE2\x82\xAC"},
      {R"("\ud83d\ude00!")", "\xF0\x9F\x98\x80!"},
      {R"("nul\u0000byte")", std::string("nul\0byte", 8)},
      {"\"\xF0\x9F\x98\x80 raw\"", "\xF0\x9F\x98\x80 raw"},
  };
  for (const auto& [text, expected] : cases) {
    JsonCursor c(text);
    auto s = c.read_string();
    ASSERT_TRUE(s) << text << ": " << s.error().message;
    EXPECT_EQ(*s, expected) << text;
    EXPECT_TRUE(c.finish());
  }
}

template <class F>
std::string number_result(std::string_view text, F read) {
  JsonCursor c(text);
  auto r = read(c);
  if (!r) return r.error().message;
  // to_string promotes a u8 to int, so 255 is printed as digits and not as a character. The text
  // after the number is not checked, as finish() is not called.
  return std::to_string(*r);
}

TEST(JsonCursorNumbers, IntegersAreExact) {
  const auto u64 = [](JsonCursor& c) { return c.read_u64(); };
  const auto u32 = [](JsonCursor& c) { return c.read_u32(); };
  const auto u8 = [](JsonCursor& c) { return c.read_u8(); };
  const auto i32 = [](JsonCursor& c) { return c.read_i32(); };
  const auto i64 = [](JsonCursor& c) { return c.read_i64(); };
  // The largest u64 is read exactly. One more no longer fits an integer and is treated as floating
  // point, so the complaint is about the type. A value such as 4294967296 read as u32 is still an
  // integer and fails on its range instead.
  EXPECT_EQ(number_result("18446744073709551615", u64), "18446744073709551615");
  EXPECT_EQ(number_result("18446744073709551616", u64),
            "invalid type: floating point `18446744073709552000.0`, expected u64");
  EXPECT_EQ(number_result("1.0", u64), "invalid type: floating point `1.0`, expected u64");
  EXPECT_EQ(number_result("1e3", u64), "invalid type: floating point `1000.0`, expected u64");
  EXPECT_EQ(number_result("1.5", u64), "invalid type: floating point `1.5`, expected u64");
  // Negative zero has no integer form, so it counts as floating point even for the signed reader.
  EXPECT_EQ(number_result("-0", u64), "invalid type: floating point `-0.0`, expected u64");
  EXPECT_EQ(number_result("-0", i64), "invalid type: floating point `-0.0`, expected i64");
  EXPECT_EQ(number_result("-1", u64), "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(number_result("4294967295", u32), "4294967295");
  EXPECT_EQ(number_result("4294967296", u32), "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(number_result("255", u8), "255");
  EXPECT_EQ(number_result("300", u8), "invalid value: integer `300`, expected u8");
  EXPECT_EQ(number_result("70.5", u8), "invalid type: floating point `70.5`, expected u8");
  EXPECT_EQ(number_result("-2147483648", i32), "-2147483648");
  EXPECT_EQ(number_result("2147483648", i32), "invalid value: integer `2147483648`, expected i32");
  EXPECT_EQ(number_result("-9223372036854775808", i64), "-9223372036854775808");
  // This is one above the i64 maximum but still fits a u64, so it is reported as an integer out of
  // range and not as floating point.
  EXPECT_EQ(number_result("9223372036854775808", i64),
            "invalid value: integer `9223372036854775808`, expected i64");
  EXPECT_EQ(number_result("\"5\"", u64), "invalid type: string \"5\", expected u64");
  EXPECT_EQ(number_result("null", u32), "invalid type: null, expected u32");
  EXPECT_EQ(number_result("true", u32), "invalid type: boolean `true`, expected u32");
  // Containers are named by kind alone, while scalars are quoted with their value.
  EXPECT_EQ(number_result("[1]", u32), "invalid type: sequence, expected u32");
  EXPECT_EQ(number_result("{}", u32), "invalid type: map, expected u32");
}

TEST(JsonCursorTypes, WrongTypesNameWhatWasFound) {
  {
    JsonCursor c(R"("abc")");
    EXPECT_EQ(c.read_bool().error().message, "invalid type: string \"abc\", expected a boolean");
  }
  {
    JsonCursor c("5");
    EXPECT_EQ(c.read_string().error().message, "invalid type: integer `5`, expected a string");
  }
  {
    JsonCursor c("null");
    EXPECT_EQ(c.read_string().error().message, "invalid type: null, expected a string");
  }
  {
    JsonCursor c(R"("a\"b\nc")");
    // The string is decoded first and escaped again for the message, so a quote or newline in the
    // input cannot break up the error text.
    EXPECT_EQ(c.read_u8().error().message, R"(invalid type: string "a\"b\nc", expected u8)");
  }
  {
    JsonCursor c("1e300");
    auto d = c.read_f64();
    ASSERT_TRUE(d);
    EXPECT_EQ(*d, 1e300);
  }
}

// The depth rule: every array or object read opens a level, the outermost being the first.
TEST(JsonCursorDepth, ReadsAtMost127Levels) {
  EXPECT_EQ(error_of(nested_arrays(127)), "ok");
  // The outermost array is level 1, so the 128th bracket is the first one refused, and the column
  // is that of the bracket itself.
  EXPECT_EQ(error_of(nested_arrays(128)), "recursion limit exceeded at line 1 column 128");
  std::string objects;
  // Each opening is 5 bytes long, so the 128th brace is at column 127 * 5 + 1 = 636.
  for (int i = 0; i < 128; ++i) objects += R"({"a":)";
  objects += "1" + std::string(128, '}');
  EXPECT_EQ(error_of(objects), "recursion limit exceeded at line 1 column 636");
  JsonReadOptions shallow;
  shallow.max_depth = 3;
  // The number inside opens no level, so three arrays fit a limit of 3.
  EXPECT_EQ(error_of("[[[1]]]", shallow), "ok");
  EXPECT_EQ(error_of("[[[[]]]]", shallow), "recursion limit exceeded at line 1 column 4");

  // Levels opened one by one with the cursor count the same way.
  const std::string deep = nested_arrays(128);
  JsonCursor c(deep);
  // No array is closed in between, so the depth after the loop equals the number of successful
  // calls.
  for (int i = 0; i < 127; ++i) ASSERT_TRUE(c.begin_array());
  EXPECT_EQ(c.depth(), 127u);
  EXPECT_EQ(c.begin_array().error().message, "recursion limit exceeded at line 1 column 128");
}

// A skipped value is passed over without recursion, so no depth can crash the reader; its levels
// count only where the options say so.
TEST(JsonCursorDepth, SkippedValuesNestWithoutLimitUnlessCounted) {
  // Both sizes are far above the 127 levels allowed for values that are read, which shows that
  // skipping does not apply that limit by default.
  for (std::size_t levels : {10'000u, 100'000u}) {
    const std::string doc = R"({"keep":1,"skip":)" + nested_arrays(levels) + "}";
    JsonCursor c(doc);
    ASSERT_TRUE(c.begin_object());
    auto k = c.next_key();
    // Two layers are tested: the outer result holds a parse error, the inner one is empty once the
    // object has ended. The last check below expects exactly that, a good result without a key.
    ASSERT_TRUE(k && *k && **k == "keep");
    ASSERT_TRUE(c.read_u8());
    k = c.next_key();
    ASSERT_TRUE(k && *k && **k == "skip");
    auto skipped = c.skip_value();
    ASSERT_TRUE(skipped) << skipped.error().message;
    k = c.next_key();
    ASSERT_TRUE(k && !*k);
    EXPECT_TRUE(c.finish());
  }

  // Malformed deep values are still refused.
  {
    // The one missing bracket leaves the outermost array open when the brace arrives. The brace is
    // byte 100000 + 99999 + 1 = 200000, so the skip still checks the structure down to the last
    // byte.
    const std::string bad = std::string(100'000, '[') + std::string(99'999, ']') + "}";
    JsonCursor c(bad);
    EXPECT_EQ(c.skip_value().error().message, "expected `,` or `]` at line 1 column 200000");
  }

  // Counted: the skipped levels add to the levels already open.
  JsonReadOptions counted;
  counted.count_skipped_depth = true;
  const auto skip_inside_object = [&](std::size_t levels) {
    // The object is level 1, so 126 skipped arrays reach 127 and pass. With 127 arrays the last
    // bracket opens level 128, at column 5 + 127 = 132. Deeper input stops at the same bracket,
    // which is why 10,000 levels give the same column.
    const std::string doc = R"({"x":)" + nested_arrays(levels) + "}";
    JsonCursor c(doc, counted);
    if (auto r = c.begin_object(); !r) return r.error().message;
    if (auto k = c.next_key(); !k) return k.error().message;
    if (auto r = c.skip_value(); !r) return r.error().message;
    return std::string("ok");
  };
  EXPECT_EQ(skip_inside_object(126), "ok");
  EXPECT_EQ(skip_inside_object(127), "recursion limit exceeded at line 1 column 132");
  EXPECT_EQ(skip_inside_object(10'000), "recursion limit exceeded at line 1 column 132");
}

TEST(JsonCursorSkip, RawValueIsTheExactBytes) {
  // The bracket after the escaped quote belongs to the string and must not close the array. Blanks
  // inside the object are part of the raw text, those around it are not.
  JsonCursor c(R"([ {"a" : [1, "x\"]", {}]} , 2])");
  ASSERT_TRUE(c.begin_array());
  ASSERT_TRUE(c.has_next_element().value());
  auto raw = c.read_raw_value();
  ASSERT_TRUE(raw);
  EXPECT_EQ(*raw, R"({"a" : [1, "x\"]", {}]})");
  // Steps over the comma, so it has to be called before each element. The call that returns false
  // also consumes the closing bracket, which lets finish() succeed.
  ASSERT_TRUE(c.has_next_element().value());
  EXPECT_EQ(c.read_u8().value(), 2);
  EXPECT_FALSE(c.has_next_element().value());
  EXPECT_TRUE(c.finish());
}

TEST(JsonCursorLookAhead, ACopyReadsIndependently) {
  JsonCursor c(R"({"a":"x"})");
  // The copy has its own position, so a caller can scan ahead and then read the same value from
  // the original.
  JsonCursor ahead = c;
  ASSERT_TRUE(ahead.skip_value());
  EXPECT_TRUE(ahead.finish());
  // The original is untouched.
  ASSERT_TRUE(c.begin_object());
  auto k = c.next_key();
  ASSERT_TRUE(k && *k);
  EXPECT_EQ(**k, "a");
}

}  // namespace
}  // namespace orvel::core
