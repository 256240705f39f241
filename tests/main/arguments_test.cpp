/*
 * Pins down how a command's arguments are taken from its JSON body. An extractor looks up a key,
 * reads the value as one type and returns either the value or an ArgumentError, whose wording is
 * compared in full in most tests. A call may also carry raw bytes instead of JSON, and then a
 * lookup by key is refused.
 */
#include <gtest/gtest.h>

#include <string>

#include "main/arguments.hpp"

namespace orvel::app {
namespace {

// The command is called x here, which is why the expected messages name x. The last argument says
// that the body is JSON and not a bytes payload.
CommandArgs args(std::string body) {
  return CommandArgs("x", std::move(body), false);
}

// Success gives a fixed text instead of reading an error that isn't there, so a case that wrongly
// succeeds fails with a readable difference.
template <class T>
std::string error_of(const ArgResult<T>& result) {
  return result ? std::string("<no error>") : result.error().message();
}

TEST(Arguments, StringsByExactKey) {
  const auto a = args(R"({"id":"local:pack_1","Id":"other","esc":"a\"\u00e9"})");
  EXPECT_EQ(*extract_string_arg(a, "id"), "local:pack_1");
  // In the raw literal the escape is six characters that the JSON reader has to decode; in the
  // expected text C++ already makes it the letter itself.
  EXPECT_EQ(*extract_string_arg(a, "esc"), "a\"\u00e9");
  EXPECT_EQ(error_of(extract_string_arg(a, "ID")), "command x missing required key ID");
}

// A required string takes no other JSON type, and null is an error here, unlike in the optional
// form.
TEST(Arguments, TypeErrorsCarryTheReadersText) {
  struct Case {
    const char* body;
    std::string expected;
  };
  const Case cases[] = {
      {R"({"y":5})",
       "invalid args `y` for command `x`: invalid type: integer `5`, expected a string"},
      {R"({"y":null})", "invalid args `y` for command `x`: invalid type: null, expected a string"},
      {R"({"y":true})",
       "invalid args `y` for command `x`: invalid type: boolean `true`, expected a string"},
      {R"({"y":[]})",
       "invalid args `y` for command `x`: invalid type: sequence, expected a string"},
      {R"({"y":{}})", "invalid args `y` for command `x`: invalid type: map, expected a string"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(extract_string_arg(args(c.body), "y")), c.expected) << c.body;
  }
}

TEST(Arguments, ABytesPayloadHasNoKeyedValues) {
  const CommandArgs raw("save_minecraft_modpack_image", std::string("\xFF\xD8\xFF", 3), true);
  const std::string expected =
      "command save_minecraft_modpack_image expected a value for key id but the IPC call used a "
      "bytes payload";
  EXPECT_EQ(error_of(extract_string_arg(raw, "id")), expected);
  EXPECT_EQ(error_of(extract_optional_string_arg(raw, "id")), expected);
  // The refused lookups leave the payload as it was.
  EXPECT_EQ(raw.body(), std::string("\xFF\xD8\xFF", 3));
  // The bytes extractor is refused as well: it reads an array stored under a key, not the payload
  // itself.
  EXPECT_EQ(error_of(extract_bytes_arg(raw, "bytes")),
            "command save_minecraft_modpack_image expected a value for key bytes but the IPC call "
            "used a bytes payload");
}

// The star unwraps the result, and what is left is the optional. Absent and null are thus
// successes holding nothing, while a value of the wrong type remains an error.
TEST(Arguments, OptionalStringsTakeAbsentAndNullAsNothing) {
  const auto a = args(R"({"shot":null,"name":"a","bad":1})");
  EXPECT_EQ(*extract_optional_string_arg(a, "shot"), std::nullopt);
  EXPECT_EQ(*extract_optional_string_arg(a, "missing"), std::nullopt);
  EXPECT_EQ(*extract_optional_string_arg(a, "name"), "a");
  EXPECT_EQ(error_of(extract_optional_string_arg(a, "bad")),
            "invalid args `bad` for command `x`: invalid type: integer `1`, expected a string");
}

TEST(Arguments, BooleansOnlyTrueOrFalse) {
  const auto a = args(R"({"t":true,"f":false,"n":1,"s":"true"})");
  EXPECT_TRUE(*extract_bool_arg(a, "t"));
  EXPECT_FALSE(*extract_bool_arg(a, "f"));
  EXPECT_EQ(error_of(extract_bool_arg(a, "n")),
            "invalid args `n` for command `x`: invalid type: integer `1`, expected a boolean");
  // There is no star here, so this checks that the extraction failed. Line "f" above has one and
  // checks a false that was read successfully.
  EXPECT_FALSE(extract_bool_arg(a, "s"));
  EXPECT_EQ(error_of(extract_bool_arg(a, "m")), "command x missing required key m");
}

TEST(Arguments, BytesAreAnArrayOfIntegersUpTo255) {
  // The length is given because the third byte is zero; without it the expected string would end
  // after two bytes.
  EXPECT_EQ(*extract_bytes_arg(args(R"({"bytes":[255,216,0,217]})"), "bytes"),
            std::string("\xFF\xD8\x00\xD9", 4));
  EXPECT_EQ(*extract_bytes_arg(args(R"({"bytes":[]})"), "bytes"), "");
  // An element has to fit in one byte, so 255 passes and 256 is refused. Below, 1.0 fails too: a
  // whole number written with a fraction is not an integer here.
  EXPECT_EQ(error_of(extract_bytes_arg(args(R"({"bytes":[1,256]})"), "bytes")),
            "invalid args `bytes` for command `x`: invalid value: integer `256`, expected u8");
  EXPECT_FALSE(extract_bytes_arg(args(R"({"bytes":[-1]})"), "bytes"));
  EXPECT_FALSE(extract_bytes_arg(args(R"({"bytes":[1.0]})"), "bytes"));
  // Text is refused by its type; no attempt is made to decode it.
  EXPECT_EQ(error_of(extract_bytes_arg(args(R"({"bytes":"AAE="})"), "bytes")),
            "invalid args `bytes` for command `x`: invalid type: string \"AAE=\", expected a "
            "sequence");
}

TEST(Arguments, UnsignedIntegersAreExact) {
  // "max" is 2^64 - 1 and "big" is one more. A reader that went through a double would round "max"
  // up to 2^64, so the digits have to be read as an integer.
  const auto a = args(
      R"({"max":18446744073709551615,"zero":0,"neg":-1,"frac":1.5,"one":1.0,"exp":1e3,"big":18446744073709551616,"s":"1"})");
  EXPECT_EQ(*extract_unsigned_arg(a, "max"), 18446744073709551615ull);
  EXPECT_EQ(*extract_integer_arg(a, "zero"), 0u);
  EXPECT_EQ(error_of(extract_unsigned_arg(a, "neg")),
            "invalid args `neg` for command `x`: invalid value: integer `-1`, expected u64");
  EXPECT_EQ(
      error_of(extract_unsigned_arg(a, "frac")),
      "invalid args `frac` for command `x`: invalid type: floating point `1.5`, expected u64");
  // "one" and "exp" have whole values, 1 and 1000, but are written as floating point and so
  // refused.
  for (const char* key : {"one", "exp", "big", "s"}) {
    EXPECT_FALSE(extract_integer_arg(a, key)) << key;
  }
}

// 4294967295 is 2^32 - 1. One more still fits 64 bits, so the narrower check has to refuse it, and
// the message names u32.
TEST(Arguments, U32RefusesWhatDoesNotFit) {
  const auto a = args(R"({"ok":4294967295,"over":4294967296})");
  EXPECT_EQ(*extract_u32_arg(a, "ok"), 4294967295u);
  EXPECT_EQ(
      error_of(extract_u32_arg(a, "over")),
      "invalid args `over` for command `x`: invalid value: integer `4294967296`, expected u32");
}

TEST(Arguments, BodyShapes) {
  // A call without arguments, and a later duplicate key winning.
  EXPECT_EQ(error_of(extract_string_arg(args(""), "id")), "command x missing required key id");
  EXPECT_EQ(*extract_string_arg(args(R"({"id":"a","id":"b"})"), "id"), "b");
  // A body that is no JSON at all rejects every key with the reader's text.
  const auto broken = extract_string_arg(args(R"({"id":"a",})"), "id");
  ASSERT_FALSE(broken);
  // The id stands before the stray comma, yet it is not returned: the whole body has to be valid
  // first.
  EXPECT_EQ(broken.error().kind, ArgumentError::Kind::invalid_value);
  EXPECT_NE(broken.error().message().find("invalid args `id` for command `x`: "),
            std::string::npos);
  // Not an object: nothing to find.
  EXPECT_EQ(error_of(extract_string_arg(args(R"(["a"])"), "id")),
            "command x missing required key id");
}

TEST(Arguments, RecordReadersGetTheValueTextThroughTheStrictReader) {
  // A record extractor reads its value with its own reader; here a two-member list.
  const ArgReader<std::pair<std::string, bool>> read_pair =
      [](core::JsonCursor& c) -> core::JsonResult<std::pair<std::string, bool>> {
    ORVEL_JSON_TRY(c.begin_array());
    std::pair<std::string, bool> out;
    // The reader moves the cursor by hand, with a has_next_element call before each member and one
    // more after the last.
    ORVEL_JSON_TRY(c.has_next_element());
    auto s = c.read_string();
    if (!s) return orvel::make_unexpected(s.error());
    ORVEL_JSON_TRY(c.has_next_element());
    auto b = c.read_bool();
    if (!b) return orvel::make_unexpected(b.error());
    auto end = c.has_next_element();
    if (!end) return orvel::make_unexpected(end.error());
    out = {*s, *b};
    return out;
  };
  const auto a = args(R"({"pair":["w",true],"none":null})");
  auto pair = extract_arg_with(a, "pair", read_pair);
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->first, "w");
  // read_pair begins by opening an array, so null has to be settled before the reader is run.
  EXPECT_EQ(*extract_optional_arg_with(a, "none", read_pair), std::nullopt);
}

// The wrapped form puts "invalid args" with the key and command in front of a message that lacks
// it, such as a missing key. A type error already begins that way, so "offset" must not get the
// prefix twice.
TEST(Arguments, WrappedFormNestsTheCause) {
  const auto a = args(R"({"offset":"1"})");
  EXPECT_EQ(extract_integer_arg(a, "query").error().wrapped_message(),
            "invalid args `query` for command `x`: command x missing required key query");
  EXPECT_EQ(extract_integer_arg(a, "offset").error().wrapped_message(),
            "invalid args `offset` for command `x`: invalid type: string \"1\", expected u64");
  const CommandArgs raw("lc_cover", "..", true);
  EXPECT_EQ(extract_string_arg(raw, "profileId").error().wrapped_message(),
            "invalid args `profileId` for command `lc_cover`: command lc_cover expected a value "
            "for key profileId but the IPC call used a bytes payload");
}

}  // namespace
}  // namespace orvel::app
