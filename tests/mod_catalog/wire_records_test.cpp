/*
 * Pins down which JSON bodies from the catalog are read into records and which are refused. A body
 * goes through parse_catalog_json with the record type wanted, which yields the complete record or
 * an error with a message, so one bad element refuses the whole reply. Most rules sit in one table
 * of small bodies, built by helpers that vary a valid record in one place. The other tests look at
 * the values: recorded replies, the array form against the object form, key matching and list
 * order.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "mod_catalog/wire_records.hpp"
#include "support/files.hpp"

namespace orvel::mod_catalog {
namespace {

// Names the record type a table row is read as. The type is a template argument, fixed at compile
// time, so a row cannot carry it directly.
enum class Shape { search, project, release, versions, releases };

// Reports just whether the body was read; the error message is dropped, since the table checks
// acceptance and not wording.
bool accepted(Shape shape, std::string_view body) {
  switch (shape) {
    case Shape::search:
      return parse_catalog_json<RawSearch>(body).has_value();
    case Shape::project:
      return parse_catalog_json<RawProject>(body).has_value();
    case Shape::release:
      return parse_catalog_json<Release>(body).has_value();
    case Shape::versions:
      return parse_catalog_json<RawVersionList>(body).has_value();
    case Shape::releases:
      return parse_catalog_json<ReleaseList>(body).has_value();
  }
  // Reached for a value without a case above. A new Shape needs its own case: falling through to
  // here would fail the rows that expect true, but rows that expect a refusal would pass without
  // reading anything.
  return false;
}

// The path starts at the source folder given at compile time, so the tests do not depend on the
// directory they are run from.
std::string real_sample(std::string_view name) {
  return orvel::testing::read_file(std::string(ORVEL_SOURCE_DIR "/tests/mod_catalog/data/") +
                                   std::string(name));
}

// Small complete records to vary one thing at a time.
const std::string kHit =
    R"({"project_id":"AANobbMI","project_type":"mod","title":"T","description":"D","author":"A","downloads":5})";
// A complete file entry; sha512 is the only hash it carries.
const std::string kFile =
    R"({"filename":"a.jar","url":"https://cdn.modrinth.com/data/AANobbMI/versions/x/a.jar","size":3,"primary":true,"hashes":{"sha512":"ab"}})";
// A listed version has a name and needs no files, which is how it differs from the release built
// below.
const std::string kVersion =
    R"({"id":"v1v1v1v1","project_id":"AANobbMI","name":"N","version_number":"1","version_type":"release","date_published":"2024","game_versions":["1.21.1"],"loaders":["fabric"]})";
// Both arguments are raw JSON pasted into the record. files is a whole value such as "[]"; extra
// holds further members and must begin with its own comma, because it follows "loaders" directly.
// With extra left empty the record has no dependencies key at all, which is not the same as a null
// one.
std::string release_with(std::string_view files, std::string_view extra = "") {
  return std::string(
             R"({"id":"r1r1r1r1","project_id":"AANobbMI","version_number":"1","version_type":"release","date_published":"2024","game_versions":[],"loaders":[])") +
         std::string(extra) + ",\"files\":" + std::string(files) + "}";
}
// Leaves out the icon and the lists, so the plain record also tests their defaults. extra must
// begin with a comma; passing ,"id":"AANobbMI" gives the record a second id.
std::string project_with(std::string_view extra) {
  return std::string(
             R"({"id":"AANobbMI","project_type":"mod","title":"T","description":"D","downloads":1)") +
         std::string(extra) + "}";
}
// Valid JSON of the given depth: 3 gives [[[]]].
std::string nested_arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// One row of the table: what is printed when the row fails, and ok is the expected outcome, not a
// result.
struct BodyCase {
  const char* what;
  Shape shape;
  std::string body;
  bool ok;
};

TEST(CatalogWireRecords, BodiesAreAcceptedOrRefusedWhole) {
  // Valid except for the author, which is present but null where a string is required. Placed
  // after a good hit, it shows that one bad hit refuses the page, whereas a well-formed hit with a
  // bad id is merely dropped by the search later on.
  const std::string hit_without_author =
      R"({"project_id":"AANobbMI","project_type":"mod","title":"T","description":"D","author":null,"downloads":5})";
  // Missing and null are different things: a project's lists may be missing and read as empty, but
  // a null list is refused, while icon_url and ordering accept null. Counts must be plain whole
  // numbers within their type, so 1e3 is refused although it equals 1000. An unknown key may
  // repeat and nest 10,000 deep, but its value must still be valid JSON. In array form fields go
  // by position: a project takes 6 to 10 elements, because its last four are lists that may be
  // left off, while a release needs exactly 9, since files come last and are required.
  const BodyCase cases[] = {
      // search replies
      {"empty page", Shape::search, R"({"hits":[],"total_hits":0})", true},
      {"without total_hits", Shape::search, R"({"hits":[]})", false},
      {"null hits", Shape::search, R"({"hits":null,"total_hits":0})", false},
      {"one hit", Shape::search, R"({"hits":[)" + kHit + R"(],"total_hits":1})", true},
      {"an author null spoils every hit", Shape::search,
       R"({"hits":[)" + kHit + "," + hit_without_author + R"(],"total_hits":2})", false},
      {"search as an array", Shape::search, "[[],7]", true},
      {"search array one short", Shape::search, "[[]]", false},
      {"hit as an array of 8", Shape::search,
       R"({"hits":[["AANobbMI","mod",[],"T","D","A",null,5]],"total_hits":1})", true},
      {"hit array of 7 (icon must be present)", Shape::search,
       R"({"hits":[["AANobbMI","mod",[],"T","D","A",5]],"total_hits":1})", false},
      {"largest u64", Shape::search, R"({"hits":[],"total_hits":18446744073709551615})", true},
      {"one above u64", Shape::search, R"({"hits":[],"total_hits":18446744073709551616})", false},
      {"fraction", Shape::search, R"({"hits":[],"total_hits":1.5})", false},
      {"exponent", Shape::search, R"({"hits":[],"total_hits":1e3})", false},
      {"negative", Shape::search, R"({"hits":[],"total_hits":-1})", false},
      {"line feed after the value", Shape::search, "{\"hits\":[],\"total_hits\":0}\n", true},
      {"white space both sides", Shape::search, " \t\r\n{\"hits\":[],\"total_hits\":0} \t\r\n",
       true},
      {"text after the value", Shape::search, R"({"hits":[],"total_hits":0}x)", false},
      {"two values", Shape::search, R"({"hits":[],"total_hits":0}{})", false},
      {"null body", Shape::search, "null", false},
      // projects
      {"lists missing are empty", Shape::project, project_with(""), true},
      {"escaped key is the key", Shape::project,
       R"({"\u0069d":"AANobbMI","project_type":"mod","title":"T","description":"D","downloads":1})",
       true},
      {"id twice", Shape::project, project_with(R"(,"id":"AANobbMI")"), false},
      {"key differing in case is unknown", Shape::project, project_with(R"(,"ID":"x","Id":"y")"),
       true},
      {"unknown key twice", Shape::project, project_with(R"(,"slug":"a","slug":"b")"), true},
      {"unknown key holding 10,000 nested arrays", Shape::project,
       project_with(",\"body\":" + nested_arrays(10'000)), true},
      // A read value nests only as deep as the reader's cap; refused, never a stack overflow.
      {"categories holding 10,000 nested arrays", Shape::project,
       project_with(",\"categories\":" + nested_arrays(10'000)), false},
      {"unknown key holding bad JSON", Shape::project, project_with(R"(,"body":[1,])"), false},
      {"null gallery", Shape::project, project_with(R"(,"gallery":null)"), false},
      {"null categories", Shape::project, project_with(R"(,"categories":null)"), false},
      {"icon null", Shape::project, project_with(R"(,"icon_url":null)"), true},
      {"ordering above i32", Shape::project,
       project_with(R"(,"gallery":[{"url":"u","ordering":2147483648}])"), false},
      {"ordering at i32 low end", Shape::project,
       project_with(R"(,"gallery":[{"url":"u","ordering":-2147483648}])"), true},
      {"ordering null", Shape::project, project_with(R"(,"gallery":[{"url":"u","ordering":null}])"),
       true},
      {"picture without url", Shape::project, project_with(R"(,"gallery":[{"title":"t"}])"), false},
      {"picture as an array of 4", Shape::project,
       project_with(R"(,"gallery":[["u",null,"t",null]])"), true},
      {"picture as an array of 3", Shape::project, project_with(R"(,"gallery":[["u",null,"t"]])"),
       false},
      {"picture as an array of 6", Shape::project,
       project_with(R"(,"gallery":[["u",null,"t",null,1,2]])"), false},
      {"project as an array of 6", Shape::project, R"(["AANobbMI","mod","T","D",null,1])", true},
      {"project as an array of 10", Shape::project,
       R"(["AANobbMI","mod","T","D",null,1,[],[],[],[]])", true},
      {"project as an array of 5", Shape::project, R"(["AANobbMI","mod","T","D",null])", false},
      {"project as an array of 11", Shape::project,
       R"(["AANobbMI","mod","T","D",null,1,[],[],[],[],0])", false},
      {"downloads as text", Shape::project,
       R"({"id":"AANobbMI","project_type":"mod","title":"T","description":"D","downloads":"1"})",
       false},
      // releases
      {"without dependencies", Shape::release, release_with("[" + kFile + "]"), true},
      {"without files", Shape::release,
       R"({"id":"r1r1r1r1","project_id":"AANobbMI","version_number":"1","version_type":"release","date_published":"2024","game_versions":[],"loaders":[]})",
       false},
      {"hashes empty", Shape::release,
       release_with(R"([{"filename":"a.jar","url":"u","size":3,"primary":true,"hashes":{}}])"),
       true},
      {"hashes null", Shape::release,
       release_with(R"([{"filename":"a.jar","url":"u","size":3,"primary":true,"hashes":null}])"),
       false},
      {"primary as a number", Shape::release,
       release_with(R"([{"filename":"a.jar","url":"u","size":3,"primary":1,"hashes":{}}])"), false},
      {"dependency with only its type", Shape::release,
       release_with("[]", R"(,"dependencies":[{"dependency_type":"embedded"}])"), true},
      {"dependency without its type", Shape::release,
       release_with("[]", R"(,"dependencies":[{"project_id":"AANobbMI"}])"), false},
      {"null dependencies", Shape::release, release_with("[]", R"(,"dependencies":null)"), false},
      {"release as an array of 9", Shape::release,
       R"(["r1r1r1r1","AANobbMI","1","release","2024",[],[],[[null,null,"required"]],[["a.jar","u",3,false,["ab"]]]])",
       true},
      {"release as an array of 10", Shape::release,
       R"(["r1r1r1r1","AANobbMI","1","release","2024",[],[],[],[],0])", false},
      {"release as an array of 8 (files are required)", Shape::release,
       R"(["r1r1r1r1","AANobbMI","1","release","2024",[],[],[]])", false},
      {"file as an array of 4", Shape::release, release_with(R"([["a.jar","u",3,false]])"), false},
      {"dependency as an array of 2", Shape::release,
       release_with("[]", R"(,"dependencies":[[null,null]])"), false},
      // release lists
      {"empty version list", Shape::versions, "[]", true},
      {"null version list", Shape::versions, "null", false},
      {"object for a version list", Shape::versions, kVersion, false},
      {"two versions", Shape::versions, "[" + kVersion + "," + kVersion + "]", true},
      {"trailing comma in the list", Shape::versions, "[" + kVersion + ",]", false},
      {"one version without name", Shape::versions,
       "[" + kVersion +
           R"(,{"id":"v1v1v1v1","project_id":"AANobbMI","version_number":"1","version_type":"release","date_published":"2024","game_versions":[],"loaders":[]}])",
       false},
      {"version with null loaders", Shape::versions,
       R"([{"id":"v1v1v1v1","project_id":"AANobbMI","name":"N","version_number":"1","version_type":"release","date_published":"2024","game_versions":[],"loaders":null}])",
       false},
      {"empty release list", Shape::releases, "[]", true},
      {"one release without files", Shape::releases,
       "[" + release_with("[]") +
           R"(,{"id":"r1r1r1r1","project_id":"AANobbMI","version_number":"1","version_type":"release","date_published":"2024","game_versions":[],"loaders":[]}])",
       false},
  };
  // EXPECT lets the remaining rows run after a failure, and the row's own text tells which one it
  // was.
  for (const auto& c : cases) {
    EXPECT_EQ(accepted(c.shape, c.body), c.ok) << c.what;
  }
}

TEST(CatalogWireRecords, RealRepliesReadIntoTheirFields) {
  // Recorded replies carry many keys the records do not use, so these reads also show that unknown
  // keys are skipped in practice.
  auto search = parse_catalog_json<RawSearch>(real_sample("modrinth-search.json"));
  ASSERT_TRUE(search) << search.error().message;
  // Guards the indexing below; reading element 0 of an empty vector would be undefined.
  ASSERT_FALSE(search->hits.empty());
  EXPECT_EQ(search->hits[0].project_id, "1bokaNcj");
  EXPECT_EQ(search->hits[0].author, "thexaero");
  EXPECT_EQ(search->hits[0].all_project_types, std::vector<std::string>{"mod"});

  auto project = parse_catalog_json<RawProject>(real_sample("modrinth-project-nucledoom.json"));
  ASSERT_TRUE(project) << project.error().message;
  EXPECT_EQ(project->id, "GpxZbmCB");
  EXPECT_EQ(project->loaders, std::vector<std::string>{"fabric"});
  EXPECT_EQ(project->categories, (std::vector<std::string>{"adventure", "cursed"}));
  // Also guards the two reads of gallery[0] that follow.
  ASSERT_EQ(project->gallery.size(), 8u);
  EXPECT_EQ(project->gallery[0].ordering, 0);
  EXPECT_EQ(project->gallery[0].description, std::nullopt);  // null in the reply

  // One body is read as both list types. A version needs a name and a release needs files; the
  // recorded entries hold both, and each type takes the keys it knows.
  const std::string versions_body = real_sample("modrinth-project-nucledoom-versions.json");
  auto versions = parse_catalog_json<RawVersionList>(versions_body);
  ASSERT_TRUE(versions) << versions.error().message;
  ASSERT_EQ(versions->size(), 2u);
  EXPECT_EQ((*versions)[0].id, "kaPx3ZLL");
  EXPECT_EQ((*versions)[0].version_type, "release");

  auto releases = parse_catalog_json<ReleaseList>(versions_body);
  ASSERT_TRUE(releases) << releases.error().message;
  // Relies on the count above: both lists come from the same array of two entries. It is a
  // reference into releases, so releases must stay alive and unchanged while it is used.
  const Release& latest = (*releases)[0];
  ASSERT_EQ(latest.files.size(), 1u);
  EXPECT_EQ(latest.files[0].filename, "nucledoom-1.1.0.jar");
  EXPECT_EQ(latest.files[0].size, 24'489'082u);
  EXPECT_TRUE(latest.files[0].primary);
  // sha512 is optional, since an empty hashes object is accepted, so the arrow relies on this
  // sample having one. Eight leading characters are enough to tell that the right text was read.
  EXPECT_EQ(latest.files[0].hashes.sha512->substr(0, 8), "ce725c46");
  ASSERT_EQ(latest.dependencies.size(), 3u);
  EXPECT_EQ(latest.dependencies[0].project_id, "P7dR8mSH");
  EXPECT_EQ(latest.dependencies[0].version_id, std::nullopt);
  EXPECT_EQ(latest.dependencies[0].dependency_type, "required");
}

TEST(CatalogWireRecords, ArrayFormReadsLikeTheObjectForm) {
  // The keys stand in the reverse of field order, so the object form must go by name. The empty
  // version_id is written as null here and in the array.
  auto from_object = parse_catalog_json<Release>(
      R"({"files":[{"hashes":{"sha512":"ab"},"primary":false,"size":3,"url":"u","filename":"a.jar"}],"dependencies":[{"dependency_type":"required","project_id":"P7dR8mSH","version_id":null}],"loaders":["fabric"],"game_versions":["1.21.1"],"date_published":"2024","version_type":"beta","version_number":"1","project_id":"AANobbMI","id":"r1r1r1r1"})");
  // The order of the values is the order of the fields: dependencies come before files, a
  // dependency is project, version, type, and hashes is itself an array of one. Moving a field in
  // a record changes what such an array means.
  auto from_array = parse_catalog_json<Release>(
      R"(["r1r1r1r1","AANobbMI","1","beta","2024",["1.21.1"],["fabric"],[["P7dR8mSH",null,"required"]],[["a.jar","u",3,false,["ab"]]]])");
  ASSERT_TRUE(from_object) << from_object.error().message;
  ASSERT_TRUE(from_array) << from_array.error().message;
  // Compares whole records, nested files and dependencies included, so a value read into the wrong
  // position is noticed.
  EXPECT_EQ(*from_object, *from_array);

  // A picture's ordering is the one optional value an array may leave off.
  auto short_picture =
      parse_catalog_json<RawProject>(project_with(R"(,"gallery":[["u",null,"t",null]])"));
  ASSERT_TRUE(short_picture);
  EXPECT_EQ(short_picture->gallery[0].ordering, std::nullopt);
  // The title is the third of the four values, which shows that the shorter array still fills its
  // fields by position.
  EXPECT_EQ(short_picture->gallery[0].title, "t");
}

TEST(CatalogWireRecords, FieldMatchersCompareDecodedKeysByteForByte) {
  EXPECT_EQ(match_raw_hit_field("icon_url"), RawHitField::icon_url);
  EXPECT_EQ(match_raw_hit_field("downloads"), RawHitField::downloads);
  EXPECT_EQ(match_raw_project_field("gallery"), RawProjectField::gallery);
  EXPECT_EQ(match_raw_version_field("name"), RawVersionField::name);
  EXPECT_EQ(match_release_field("files"), ReleaseField::files);
  // The last entry is "icon_url" with a NUL behind it, nine bytes in all. The explicit length
  // keeps the NUL in the view; a comparison that stopped there would wrongly match.
  const std::string_view others[] = {"Icon_url", "icon_url ", "", "slug",
                                     std::string_view("icon_url\0", 9)};
  for (std::string_view other : others) {
    EXPECT_EQ(match_raw_hit_field(other), std::nullopt) << other;
  }
  EXPECT_EQ(match_raw_project_field("author"), std::nullopt);  // a hit's key, not a project's
  EXPECT_EQ(match_release_field("name"), std::nullopt);        // a listed version's key only
}

TEST(CatalogWireRecords, RecordListsKeepTheReceivedOrder) {
  // Both versions are in array form with eight values each. The first has the higher id, name,
  // number and date, so sorting upwards by any of these would swap them.
  const std::string body = R"([["b1b1b1b1","AANobbMI","B","2","beta","2024",[],[]],)" +
                           std::string(R"(["a1a1a1a1","AANobbMI","A","1","alpha","2023",[],[]]])");
  core::JsonCursor cursor(body);
  // Calls the list reader directly on a cursor, the way a record's own reader can use it for a
  // nested list, and not through parse_catalog_json.
  auto list = read_record_list<RawVersion>(cursor);
  ASSERT_TRUE(list) << list.error().message;
  // Must hold before the two elements are indexed below.
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].id, "b1b1b1b1");
  EXPECT_EQ((*list)[1].id, "a1a1a1a1");
}

}  // namespace
}  // namespace orvel::mod_catalog
