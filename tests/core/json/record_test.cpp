/*
 * Checks how JSON is mapped onto structs through field tables. Each struct has a table that binds
 * JSON keys to members with a presence rule, and a json_read_into overload that passes the table
 * to read_record. Reading a document goes through that overload, and a record inside a list is
 * read by the same rules as one at the top. The remaining tests cover fixed sets of names and
 * peeking at an object's tag before choosing how to read it.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json_record.hpp"

namespace orvel::core {
namespace {

struct Reference {
  std::string id;
  std::string sha1;
  std::optional<std::string> note;
  // Kept when the key is absent, because a defaulted field leaves the member as it was
  // initialised.
  std::string type = "release";
  std::vector<std::uint32_t> sizes;
};

// The order of the rows matters: it is the element order of the array form and the order in which
// missing fields are looked for. Required keys must be present, optional ones may be absent or
// null, and defaulted ones may be absent but not null.
constexpr JsonField<Reference> kReferenceFields[] = {
    json_field<&Reference::id>("id", JsonPresence::required),
    json_field<&Reference::sha1>("sha1", JsonPresence::required),
    json_field<&Reference::note>("note", JsonPresence::optional),
    json_field<&Reference::type>("type", JsonPresence::defaulted),
    json_field<&Reference::sizes>("sizes", JsonPresence::defaulted),
};

// Ties the type to its table. The overload for Manifest below has no code for the items of its
// list, which are read by this one.
JsonResult<void> json_read_into(JsonCursor& c, Reference& out) {
  return read_record(c, {.expecting = "struct Reference", .fields = kReferenceFields}, out);
}

struct Manifest {
  std::vector<Reference> versions;
  // A map has no table, so its keys are free and a repeated name is not an error, unlike a
  // repeated field of a record.
  std::map<std::string, bool> features;
};

constexpr JsonField<Manifest> kManifestFields[] = {
    json_field<&Manifest::versions>("versions", JsonPresence::required),
    json_field<&Manifest::features>("features", JsonPresence::defaulted),
};

JsonResult<void> json_read_into(JsonCursor& c, Manifest& out) {
  return read_record(c, {.expecting = "struct Manifest", .fields = kManifestFields}, out);
}

// A record that names every key it accepts and has no array form.
struct Preferences {
  std::uint8_t memory = 0;
  bool sync = false;
  std::optional<std::string> source;
};

// The JSON keys differ from the member names, and error messages use the JSON keys.
constexpr JsonField<Preferences> kPreferenceFields[] = {
    json_field<&Preferences::memory>("memoryGb", JsonPresence::required),
    json_field<&Preferences::sync>("syncSettings", JsonPresence::required),
    json_field<&Preferences::source>("sourceId", JsonPresence::optional),
};

JsonResult<void> json_read_into(JsonCursor& c, Preferences& out) {
  // With the array form off, a sequence is a type error even if its elements would fit. With
  // unknown keys rejected, a misspelt key is an error instead of being skipped.
  return read_record(c,
                     {.expecting = "struct Preferences",
                      .fields = kPreferenceFields,
                      .array_form = false,
                      .reject_unknown_keys = true},
                     out);
}

template <class T>
std::string outcome(std::string_view text) {
  // Reads the whole text as one document, so trailing data is an error here too.
  auto r = read_json_document<T>(text);
  return r ? std::string("ok") : r.error().message;
}

struct Case {
  const char* name;
  const char* text;
  const char* expected;
};

TEST(JsonRecord, ObjectFormRules) {
  const std::vector<Case> cases = {
      {"all keys", R"({"id":"a","sha1":"b","note":"n","type":"snapshot","sizes":[1,2]})", "ok"},
      {"defaults and optionals left out", R"({"sha1":"b","id":"a"})", "ok"},
      {"null optional", R"({"id":"a","sha1":"b","note":null})", "ok"},
      {"unlisted keys skipped and repeated",
       R"({"x":[{"deep":[[[]]]}],"id":"a","x":1,"sha1":"b","x":{"y":null}})", "ok"},
      {"listed key twice", R"({"id":"a","sha1":"b","id":"c"})", "duplicate field `id`"},
      {"listed key twice, same value", R"({"id":"a","id":"a","sha1":"b"})", "duplicate field `id`"},
      {"missing required", R"({"id":"a"})", "missing field `sha1`"},
      {"missing reported in table order", R"({})", "missing field `id`"},
      {"null for required", R"({"id":null,"sha1":"b"})", "invalid type: null, expected a string"},
      {"null for defaulted", R"({"id":"a","sha1":"b","type":null})",
       "invalid type: null, expected a string"},
      {"wrong type", R"({"id":5,"sha1":"b"})", "invalid type: integer `5`, expected a string"},
      {"one bad list item", R"({"id":"a","sha1":"b","sizes":[1,1.0]})",
       "invalid type: floating point `1.0`, expected u32"},
      {"key case matters", R"({"ID":"a","id":"a","Sha1":"x"})", "missing field `sha1`"},
      {"escaped key matches", R"({"\u0069d":"a","sha1":"b"})", "ok"},
      {"not a record", R"("text")", "invalid type: string \"text\", expected struct Reference"},
      {"null record", "null", "invalid type: null, expected struct Reference"},
  };
  for (const auto& tc : cases) EXPECT_EQ(outcome<Reference>(tc.text), tc.expected) << tc.name;

  auto r = read_json_document<Reference>(R"({"sha1":"b","id":"a","note":null})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id, "a");
  EXPECT_EQ(r->sha1, "b");
  // An explicit null leaves the optional empty, just like a missing key.
  EXPECT_FALSE(r->note.has_value());
  EXPECT_EQ(r->type, "release");  // the member initialiser is the default
  EXPECT_TRUE(r->sizes.empty());
}

TEST(JsonRecord, ArrayFormInFieldOrder) {
  // Elements are matched by position, so just the defaulted fields at the end may be left off:
  // three elements are enough here because type and sizes have defaults. The optional note still
  // needs its place, if only as null, so two elements fail. Surplus elements are counted to the
  // end before the error is raised, which gives length 7 and not 6.
  const std::vector<Case> cases = {
      {"every field", R"(["a","b","n","snapshot",[7]])", "ok"},
      {"defaulted tail left off", R"(["a","b",null])", "ok"},
      {"optional may not be left off", R"(["a","b"])",
       "invalid length 2, expected struct Reference with 5 elements"},
      {"required missing", R"(["a"])",
       "invalid length 1, expected struct Reference with 5 elements"},
      {"empty array", "[]", "invalid length 0, expected struct Reference with 5 elements"},
      {"too many", R"(["a","b",null,"t",[],"extra",{}])",
       "invalid length 7, expected fewer elements in array"},
      {"element of wrong type", R"(["a",2,null])", "invalid type: integer `2`, expected a string"},
  };
  for (const auto& tc : cases) EXPECT_EQ(outcome<Reference>(tc.text), tc.expected) << tc.name;

  auto r = read_json_document<Reference>(R"(["a","b",null,"old",[7,8]])");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->type, "old");
  EXPECT_EQ(r->sizes, (std::vector<std::uint32_t>{7, 8}));
}

TEST(JsonRecord, NestedListsAndMaps) {
  // The list mixes both forms, an object and an array, since the form is chosen for each record on
  // its own.
  auto m = read_json_document<Manifest>(R"({"versions":[{"id":"1","sha1":"x"},["2","y",null]],)"
                                        R"("features":{"a":true,"b":false,"a":false}})");
  ASSERT_TRUE(m) << m.error().message;
  ASSERT_EQ(m->versions.size(), 2u);
  EXPECT_EQ(m->versions[0].id, "1");
  EXPECT_EQ(m->versions[1].sha1, "y");
  // A name given twice in a map takes the later value.
  EXPECT_EQ(m->features, (std::map<std::string, bool>{{"a", false}, {"b", false}}));

  // A failure inside an item or a map value ends the whole read with the inner message, without
  // naming the item. In the trailing data case the object fills columns 1 to 15 and a blank
  // follows, so the stray letter is at column 17.
  const std::vector<Case> cases = {
      {"empty list", R"({"versions":[]})", "ok"},
      {"null list", R"({"versions":null})", "invalid type: null, expected a sequence"},
      {"object for list", R"({"versions":{}})", "invalid type: map, expected a sequence"},
      {"one bad item rejects all", R"({"versions":[{"id":"1","sha1":"x"},{"id":"2"}]})",
       "missing field `sha1`"},
      {"map value of wrong type", R"({"versions":[],"features":{"a":1}})",
       "invalid type: integer `1`, expected a boolean"},
      {"trailing data", R"({"versions":[]} x)", "trailing characters at line 1 column 17"},
      {"byte-order mark", "\xEF\xBB\xBF{\"versions\":[]}", "expected value at line 1 column 1"},
  };
  for (const auto& tc : cases) EXPECT_EQ(outcome<Manifest>(tc.text), tc.expected) << tc.name;
}

TEST(JsonRecord, ClosedRecordsRefuseUnknownKeys) {
  // The message for an unknown key lists the accepted keys in table order, so reordering the table
  // changes the text. The value 300 exceeds the u8 maximum of 255 and is refused, not wrapped.
  // Leaving out sourceId is fine because it is optional.
  const std::vector<Case> cases = {
      {"known keys", R"({"memoryGb":6,"syncSettings":true})", "ok"},
      {"unknown key", R"({"memoryGb":6,"syncSettings":true,"extra":1})",
       "unknown field `extra`, expected one of `memoryGb`, `syncSettings`, `sourceId`"},
      {"repeated key", R"({"memoryGb":6,"memoryGb":6,"syncSettings":true})",
       "duplicate field `memoryGb`"},
      {"out of range", R"({"memoryGb":300,"syncSettings":true})",
       "invalid value: integer `300`, expected u8"},
      {"fraction", R"({"memoryGb":70.5,"syncSettings":true})",
       "invalid type: floating point `70.5`, expected u8"},
      {"missing", R"({"memoryGb":6})", "missing field `syncSettings`"},
      {"array form not offered", R"([6,true,null])",
       "invalid type: sequence, expected struct Preferences"},
  };
  for (const auto& tc : cases) EXPECT_EQ(outcome<Preferences>(tc.text), tc.expected) << tc.name;
}

TEST(JsonRecord, VariantsAndTags) {
  // read_variant returns the position of the name in this list, so "remove" gives 1. Reordering
  // the names changes the results, and the comparison respects case.
  const std::vector<std::string_view> actions = {"add", "remove", "rename"};
  const auto variant = [&](std::string_view text) {
    JsonCursor c(text);
    auto r = read_variant(c, actions);
    return r ? std::to_string(*r) : r.error().message;
  };
  EXPECT_EQ(variant(R"("remove")"), "1");
  EXPECT_EQ(variant(R"("Remove")"),
            "unknown variant `Remove`, expected one of `add`, `remove`, `rename`");
  EXPECT_EQ(variant("3"), "invalid type: integer `3`, expected variant identifier");
  // Two names are joined with "or", while the three above use the "one of" form.
  EXPECT_EQ(json_unknown_variant("x", {"a", "b"}).message,
            "unknown variant `x`, expected `a` or `b`");

  const std::string doc = R"({"name":"n","action":"rename","extra":[1]})";
  JsonCursor c(doc);
  // The tag is found although another key comes before it. As the cursor stays at offset 0, the
  // caller can pick a record type by the tag and then read the whole object from its start.
  auto tag = peek_object_tag(c, "action");
  ASSERT_TRUE(tag);
  EXPECT_EQ(*tag, "rename");
  EXPECT_EQ(c.offset(), 0u);  // the cursor itself has not moved
  JsonCursor untagged(R"({"name":"n"})");
  // An object without the tag gives the same message as a record without a required field.
  EXPECT_EQ(peek_object_tag(untagged, "action").error().message, "missing field `action`");
}

}  // namespace
}  // namespace orvel::core
