/*
 * Checks the way from JSON text to a value and back: documents go through the parsers, and the
 * result is inspected by type or compared with its compact or indented dump. Refused documents are
 * compared by their exact message, position included. Expected dumps are spelled out in full, so
 * key order, number form and escaping are all under test. The last test skips parsing and hands
 * malformed UTF-8 straight to the writers.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/json_value.hpp"
#include "core/json/json_writer.hpp"

namespace orvel::core {
namespace {

TEST(JsonValue, KeepsOrderIntegersAndDoublesApart) {
  auto v = parse_json_document(
      R"({"z":1,"a":-2,"m":1.5,"big":18446744073709551615,"bigger":18446744073709551616,)"
      R"("neg0":-0,"e":1e2,"s":"\u00e9","n":null,"l":[true,{}]})");
  ASSERT_TRUE(v) << v.error().message;
  EXPECT_TRUE((*v)["z"].is_number_unsigned());
  EXPECT_TRUE((*v)["a"].is_number_integer() && !(*v)["a"].is_number_unsigned());
  EXPECT_TRUE((*v)["m"].is_number_float());
  // 18446744073709551615 is 2^64 - 1, the largest std::uint64_t. "bigger" is one more, no longer
  // fits and becomes a double.
  EXPECT_EQ((*v)["big"].get<std::uint64_t>(), 18446744073709551615u);
  EXPECT_TRUE((*v)["bigger"].is_number_float());
  // No integer can hold a negative zero, so -0 has to be a double to keep its sign.
  EXPECT_TRUE((*v)["neg0"].is_number_float());
  EXPECT_TRUE((*v)["e"].is_number_float());
  // Whole doubles are written with a fraction, 1e2 as 100.0 and -0 as -0.0, so reading the dump
  // again gives doubles and not integers.
  EXPECT_EQ(dump_json_compact(*v),
            R"({"z":1,"a":-2,"m":1.5,"big":18446744073709551615,"bigger":1.8446744073709552e+19,)"
            R"("neg0":-0.0,"e":100.0,"s":"é","n":null,"l":[true,{}]})");
}

TEST(JsonValue, DuplicateKeysLastWinsOrRejected) {
  const std::string doc = R"({"a":1,"b":2,"a":{"c":3}})";
  auto last = parse_json_document(doc);
  ASSERT_TRUE(last);
  // The later value wins but takes the place of the first "a", so the key still comes before "b".
  EXPECT_EQ(dump_json_compact(*last), R"({"a":{"c":3},"b":2})");
  auto rejected = parse_json_document(doc, {}, JsonDuplicateKeys::reject);
  ASSERT_FALSE(rejected);
  EXPECT_EQ(rejected.error().message, "duplicate field `a`");
  // The sorted reader also lets the last duplicate win: "b" ends as 3, behind "a".
  auto sorted = parse_json_document_sorted(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(sorted);
  EXPECT_EQ(dump_json_compact(*sorted), R"({"a":2,"b":3})");
}

TEST(JsonValue, SameStrictnessAsTheCursor) {
  // Columns count from 1. In the nesting case column 128 is the bracket that opens one level too
  // many; in the surrogate case column 9 is the closing quote, found where the second half of the
  // pair would have to begin.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\xEF\xBB\xBF[]", "expected value at line 1 column 1"},
      {"[] []", "trailing characters at line 1 column 4"},
      {std::string(128, '[') + std::string(128, ']'),
       "recursion limit exceeded at line 1 column 128"},
      {"[\"\\ud800\"]", "lone leading surrogate in hex escape at line 1 column 9"},
  };
  for (const auto& [text, expected] : cases) {
    auto v = parse_json_document(text);
    ASSERT_FALSE(v) << text;
    EXPECT_EQ(v.error().message, expected);
  }
  // The other side of the limit: 127 levels still parse, 128 do not.
  EXPECT_TRUE(parse_json_document(std::string(127, '[') + std::string(127, ']')));
}

TEST(JsonWriter, RoundTripKeepsKeyOrderAndIndentsTwoSpaces) {
  const std::string stored =
      "{\n"
      "  \"version\": 1,\n"
      "  \"items\": [\n"
      "    {\n"
      "      \"section\": \"mods\",\n"
      "      \"hidden\": false,\n"
      "      \"tags\": [],\n"
      "      \"extra\": {}\n"
      "    }\n"
      "  ],\n"
      "  \"name\": \"a \\\"quoted\\\" \\\\ \\n\\u0001 é\"\n"
      "}";
  auto v = parse_json_document(stored);
  ASSERT_TRUE(v) << v.error().message;
  EXPECT_EQ(dump_json_indented(*v), stored);  // no line break after the closing brace
  EXPECT_EQ(dump_json_compact(*v),
            R"({"version":1,"items":[{"section":"mods","hidden":false,"tags":[],"extra":{}}],)"
            R"("name":"a \"quoted\" \\ \n\u0001 é"})");
  // Sorting reaches into objects nested in arrays: "extra" moves to the front of the item, not
  // just "items" to the front of the document.
  EXPECT_EQ(dump_json_compact(json_with_sorted_keys(*v)),
            R"({"items":[{"extra":{},"hidden":false,"section":"mods","tags":[]}],)"
            R"("name":"a \"quoted\" \\ \n\u0001 é","version":1})");
}

TEST(JsonWriter, InvalidUtf8IsReplacedNotThrown) {
  // The literal is split because a hex escape swallows each hex digit after it, and "b" is one.
  nlohmann::ordered_json v = {{"k", std::string("a\xFF"
                                                "b")}};
  EXPECT_EQ(dump_json_compact(v),
            "{\"k\":\"a\xEF\xBF\xBD"
            "b\"}");
  // Starting from "x" shows that the writer appends and leaves what is already there.
  std::string out = "x";
  write_string_list_json(out, std::vector<std::string>{"a\"b", "c\\d\n\x1F", "", "\xC3\xA9\xC3"});
  EXPECT_EQ(out, "x[\"a\\\"b\",\"c\\\\d\\n\\u001f\",\"\",\"\xC3\xA9\xEF\xBF\xBD\"]");
  std::string empty;
  write_string_list_json(empty, std::vector<std::string>{});
  EXPECT_EQ(empty, "[]");
  std::string optional = "x";
  // Three calls append to one string with no separator: the text with its bad byte replaced, then
  // null for no value, then "" for an empty one.
  append_optional_json_string(optional, std::string("a\xFF\""));
  append_optional_json_string(optional, std::nullopt);
  append_optional_json_string(optional, std::string());
  EXPECT_EQ(optional, "x\"a\xEF\xBF\xBD\\\"\"null\"\"");
}

}  // namespace
}  // namespace orvel::core
