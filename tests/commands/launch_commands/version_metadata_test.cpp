/*
 * Pins down which JSON documents the readers for version metadata, manifests and asset indexes
 * accept, and what values come out. Stored samples check real documents, generated ones check
 * large counts, and tables of small documents go through check_table, which looks only at accepted
 * or refused. Tests beside the tables compare whole records, since acceptance alone does not show
 * what was read. Many records may be written as an object or as an array with the fields in a
 * fixed order, and both forms are covered.
 */
#include "commands/launch_commands/version_metadata.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "test_support.hpp"

namespace orvel::launch_commands {
namespace {

using ::testing::ElementsAre;
using testing::fixture;

// A wrong index makes at() throw, and a plain text at that place makes std::get throw, so a
// mistaken position fails the test instead of reading a wrong item. The reference points into the
// list, which has to outlive it.
const Ruled& ruled_at(const std::vector<ConditionalArgument>& list, std::size_t i) {
  return std::get<Ruled>(list.at(i));
}

TEST(VersionMetadataRecords, ReadsTheModernArgumentForm) {
  auto read = read_version_metadata(fixture("mojang-version-1.20.1.json"));
  // Ends the test before an empty result is dereferenced, and shows the reader's own message.
  ASSERT_TRUE(read) << read.error().message;
  const VersionMetadata& v = *read;
  EXPECT_EQ(v.id, "1.20.1");
  EXPECT_EQ(v.mainClass, "net.minecraft.client.main.Main");
  EXPECT_FALSE(v.inheritsFrom);
  EXPECT_FALSE(v.minecraftArguments);
  EXPECT_EQ(v.libraries.size(), 88u);
  ASSERT_TRUE(v.arguments);

  // Plain texts keep their place among the ruled items.
  const auto& game = v.arguments->game;
  EXPECT_EQ(std::get<std::string>(game.at(0)), "--username");
  EXPECT_EQ(std::get<std::string>(game.at(1)), "${auth_player_name}");
  // The 22 plain texts fill places 0 to 21, so the first ruled item is at 22.
  const Ruled& demo = ruled_at(game, 22);
  EXPECT_EQ(std::get<std::string>(demo.value), "--demo");
  EXPECT_EQ(demo.rules.at(0).features, (std::map<std::string, bool>{{"is_demo_user", true}}));
  // The four texts stay together as one list under one set of rules; they are not spread out while
  // reading.
  const Ruled& resolution = ruled_at(game, 23);
  EXPECT_THAT(std::get<std::vector<std::string>>(resolution.value),
              ElementsAre("--width", "${resolution_width}", "--height", "${resolution_height}"));

  const auto& jvm = v.arguments->jvm;
  // Items for other systems are kept as read. Choosing by system is left to the expansion step, so
  // the record does not depend on where it was read.
  EXPECT_EQ(ruled_at(jvm, 0).rules.at(0).os,
            (RuleOperatingSystem{"osx", std::nullopt, std::nullopt}));
  EXPECT_EQ(ruled_at(jvm, 2).rules.at(0).os,
            (RuleOperatingSystem{std::nullopt, "x86", std::nullopt}));
  EXPECT_EQ(std::get<std::string>(jvm.back()), "${classpath}");

  ASSERT_TRUE(v.downloads);
  EXPECT_EQ(v.downloads->client.sha1, "0c3ec587af28e5a785c0b4a7b8a30f9a8f78f838");
  EXPECT_EQ(v.assetIndex,
            (AssetIndexReference{"5",
                                 "https://piston-meta.mojang.com/v1/packages/"
                                 "38b21373c374be43d150bd00709f7c5abf480028/5.json",
                                 "38b21373c374be43d150bd00709f7c5abf480028", 411581}));
  EXPECT_EQ(v.assets, "5");
  EXPECT_EQ(v.javaVersion, JavaVersion{17});
  ASSERT_TRUE(v.logging && v.logging->client);
  EXPECT_EQ(v.logging->client->argument, "-Dlog4j.configurationFile=${path}");
  EXPECT_EQ(v.logging->client->file.id, "client-1.12.xml");
  EXPECT_EQ(v.logging->client->file.size, 888u);
}

// The older form has one text in place of the two lists, so exactly one of arguments and
// minecraftArguments is present here.
TEST(VersionMetadataRecords, ReadsTheLegacyArgumentTextAndNatives) {
  auto read = read_version_metadata(fixture("mojang-version-1.12.2-legacy.json"));
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_FALSE(read->arguments);
  ASSERT_TRUE(read->minecraftArguments);
  EXPECT_TRUE(read->minecraftArguments->starts_with("--username ${auth_player_name} --version"));

  // The loop runs to its end, so of several entries with this name the last is kept. The pointer
  // refers into read->libraries and is valid only while that vector is unchanged.
  const Library* platform = nullptr;
  for (const auto& library : read->libraries) {
    if (library.name == "org.lwjgl.lwjgl:lwjgl-platform:2.9.4-nightly-20150209")
      platform = &library;
  }
  ASSERT_NE(platform, nullptr);
  EXPECT_EQ(platform->natives.at("linux"), "natives-linux");
  ASSERT_TRUE(platform->downloads);
  EXPECT_EQ(platform->downloads->classifiers.at("natives-linux").size, 578680u);
  // The count is asserted before rules[1], because operator[] does not check its range.
  ASSERT_EQ(platform->rules.size(), 2u);
  EXPECT_EQ(platform->rules[1].action, "disallow");
}

TEST(VersionMetadataRecords, ReadsTheManifestAndTheAssetIndexSamples) {
  auto manifest = read_version_manifest(fixture("mojang-version-manifest-v2.json"));
  ASSERT_TRUE(manifest) << manifest.error().message;
  // The counts in this test belong to the stored samples and have to change together with them.
  ASSERT_EQ(manifest->versions.size(), 698u);
  EXPECT_EQ(manifest->versions[0].id, "23w31a");
  EXPECT_EQ(manifest->versions[0].type, "snapshot");
  bool found = false;
  for (const auto& entry : manifest->versions) {
    if (entry.id == "1.20.1") {
      found = true;
      EXPECT_EQ(entry.sha1, "5756baf0c7004c2a62a31276de040330a22d5e3a");
    }
  }
  // Without this flag the loop would pass even if no entry had the id.
  EXPECT_TRUE(found);

  auto index = parse_asset_index(fixture("mojang-asset-index-5.json"));
  ASSERT_TRUE(index) << index.error().message;
  EXPECT_EQ(index->objects.size(), 3583u);
  for (const auto& [name, object] : index->objects) {
    // A SHA-1 digest written in hexadecimal has 40 digits.
    EXPECT_EQ(object.hash.size(), 40u) << name;
  }
}

TEST(VersionMetadataRecords, ReadsThousandsOfLibrariesAndAssets) {
  std::string libraries;
  for (int i = 0; i < 5000; ++i) {
    // Doubled braces come out as single ones, and the first placeholder puts a comma before every
    // entry but the first. Each number appears in the name, path, size and url, so entry 4999 can
    // be told from its neighbours and a shifted or dropped entry shows.
    libraries += fmt::format(
        R"({}{{"name":"org.example:lib{}:1.0","downloads":{{"artifact":{{"path":"p{}.jar","sha1":"00","size":{},"url":"https://h/p{}.jar"}}}},"rules":[{{"action":"allow","os":{{"name":"linux"}}}}]}})",
        i == 0 ? "" : ",", i, i, i, i);
  }
  auto metadata = read_version_metadata(R"({"id":"big","libraries":[)" + libraries + "]}");
  ASSERT_TRUE(metadata) << metadata.error().message;
  ASSERT_EQ(metadata->libraries.size(), 5000u);
  EXPECT_EQ(metadata->libraries[4999].name, "org.example:lib4999:1.0");
  EXPECT_EQ(metadata->libraries[4999].downloads->artifact->size, 4999u);

  std::string objects;
  for (int i = 0; i < 50000; ++i) {
    // {:040x} pads the number with zeros to 40 hexadecimal digits, the length of a real digest:
    // 255 gives 38 zeros and ff.
    objects +=
        fmt::format(R"({}"a/{}.ogg":{{"hash":"{:040x}","size":{}}})", i == 0 ? "" : ",", i, i, i);
  }
  auto index = parse_asset_index(R"({"objects":{)" + objects + "}}");
  ASSERT_TRUE(index) << index.error().message;
  EXPECT_EQ(index->objects.size(), 50000u);
  EXPECT_EQ(index->objects.at("a/49999.ogg").size, 49999u);
}

struct DocumentCase {
  const char* name;
  std::string document;
  bool accepted;
};

// Takes a plain function pointer, so one loop serves all three readers. A wrong answer is reported
// with the document itself and the loop goes on, so one run shows every row that differs.
void check_table(const std::vector<DocumentCase>& cases, bool (*reads)(const std::string&)) {
  for (const auto& c : cases) {
    EXPECT_EQ(reads(c.document), c.accepted) << c.name << ": " << c.document;
  }
}

// The readers return different types, so this and the two functions below reduce each to a yes or
// no. The error text is not compared.
bool metadata_reads(const std::string& d) {
  return read_version_metadata(d).has_value();
}
bool manifest_reads(const std::string& d) {
  return read_version_manifest(d).has_value();
}
bool index_reads(const std::string& d) {
  return parse_asset_index(d).has_value();
}

// Puts one item into the game list, so with_argument("5") gives {"arguments":{"game":[5]}}.
std::string with_argument(const std::string& item) {
  return R"({"arguments":{"game":[)" + item + "]}}";
}

// An optional field may be null, but one with a default may only be left out: {} is accepted,
// while a null mainClass, rules or natives is refused. Unknown keys are skipped and may even
// repeat, but a known key given twice is refused, even with equal values. One bad element refuses
// the whole document.
TEST(VersionMetadataRecords, AcceptsOrRejectsWholeMetadataDocuments) {
  // Arrays nested 10000 deep under an unknown key, so skipping a value must cope with depth and
  // not only with length.
  const std::string nested_skip = std::string(10000, '[') + std::string(10000, ']');
  // In array form the version record needs exactly eleven elements, so ten and twelve are refused.
  // A rule needs its action and os there, though os may be null: ["allow",null] is accepted and
  // ["allow"] is not. A ruled item has no array form at all. The major version has to fit 32
  // unsigned bits, so 4294967295 is the last one accepted, and 17.0 is refused because a fraction
  // is not an integer.
  check_table(
      {
          {"empty object", "{}", true},
          {"trailing white space", "{} \t\r\n", true},
          {"null optional", R"({"inheritsFrom":null,"downloads":null,"arguments":null})", true},
          {"unknown keys anywhere",
           R"({"x":{"y":[1,2.5,null]},"x":1,"libraries":[{"name":"a:b:c","z":[]}]})", true},
          {"deep skipped value", R"({"skipped":)" + nested_skip + "}", true},
          {"array form, all eleven", R"(["1","m",null,[],null,null,null,null,null,null,null])",
           true},
          {"library array form", R"({"libraries":[["a:b:c",null,null]]})", true},
          {"rule array form with os null",
           with_argument(R"({"rules":[["allow",null]],"value":"x"})"), true},
          {"ruled with empty value list",
           with_argument(R"({"rules":[{"action":"allow"}],"value":[]})"), true},
          {"any action text", with_argument(R"({"rules":[{"action":"sometimes"}],"value":"x"})"),
           true},
          {"java version bounds", R"({"javaVersion":{"majorVersion":4294967295}})", true},
          {"logging without client", R"({"logging":{}})", true},

          {"null defaulted text", R"({"mainClass":null})", false},
          {"number for text", R"({"id":5})", false},
          {"repeated listed key", R"({"id":"a","id":"a"})", false},
          {"library without name", R"({"libraries":[{"url":"https://h/"}]})", false},
          {"one bad library", R"({"libraries":[{"name":"a:b:c"},5]})", false},
          {"null library", R"({"libraries":[null]})", false},
          {"null rules", R"({"libraries":[{"name":"a:b:c","rules":null}]})", false},
          {"null natives", R"({"libraries":[{"name":"a:b:c","natives":null}]})", false},
          {"numeric natives value", R"({"libraries":[{"name":"a:b:c","natives":{"linux":1}}]})",
           false},
          {"downloads without client", R"({"downloads":{"server":{"url":"u"}}})", false},
          {"artifact without url", R"({"downloads":{"client":{"sha1":"00"}}})", false},
          {"negative size", R"({"downloads":{"client":{"url":"u","size":-1}}})", false},
          {"number item", with_argument("5"), false},
          {"boolean item", with_argument("true"), false},
          {"null item", with_argument("null"), false},
          {"array item", with_argument(R"(["a"])"), false},
          {"ruled in array form", with_argument(R"([[{"action":"allow"}],"x"])"), false},
          {"ruled without rules", with_argument(R"({"value":"x"})"), false},
          {"ruled without value", with_argument(R"({"rules":[{"action":"allow"}]})"), false},
          {"ruled twice rules", with_argument(R"({"rules":[],"rules":[],"value":"x"})"), false},
          {"value number", with_argument(R"({"rules":[],"value":5})"), false},
          {"value list with number", with_argument(R"({"rules":[],"value":["a",1]})"), false},
          {"rule without action", with_argument(R"({"rules":[{"os":{}}],"value":"x"})"), false},
          {"rule array without os", with_argument(R"({"rules":[["allow"]],"value":"x"})"), false},
          {"null features",
           with_argument(R"({"rules":[{"action":"allow","features":null}],"value":"x"})"), false},
          {"numeric feature",
           with_argument(R"({"rules":[{"action":"allow","features":{"a":1}}],"value":"x"})"),
           false},
          {"os array too long",
           with_argument(
               R"({"rules":[{"action":"allow","os":["linux",null,null,null]}],"value":"x"})"),
           false},
          {"major too large", R"({"javaVersion":{"majorVersion":4294967296}})", false},
          {"major negative", R"({"javaVersion":{"majorVersion":-1}})", false},
          {"major with fraction", R"({"javaVersion":{"majorVersion":17.0}})", false},
          {"logging client without file", R"({"logging":{"client":{"argument":"a"}}})", false},
          {"logging file null", R"({"logging":{"client":{"argument":"a","file":null}}})", false},
          {"logging sha1 twice",
           R"({"logging":{"client":{"argument":"a","file":{"id":"i","sha1":"s","sha1":"s","size":1,"url":"u"}}}})",
           false},
          {"digest key in capitals", R"({"assetIndex":{"id":"5","url":"u","SHA1":"s","size":1}})",
           false},
          {"array form, ten elements", R"(["1","m",null,[],null,null,null,null,null,null])", false},
          {"array form, twelve elements",
           R"(["1","m",null,[],null,null,null,null,null,null,null,null])", false},
          {"second value", "{} {}", false},
          {"trailing character", "{}x", false},
          {"byte-order mark", "\xEF\xBB\xBF{}", false},
          {"comment", "{/* c */}", false},
          {"trailing comma", R"({"libraries":[{"name":"a:b:c"},]})", false},
      },
      metadata_reads);
}

TEST(VersionMetadataRecords, ReadsOptionalAndArrayFormsToTheRightValues) {
  auto only_game = read_version_metadata(R"({"arguments":{"game":["--demo"]}})");
  ASSERT_TRUE(only_game);
  // A list left out of arguments is read as empty, not as an error.
  EXPECT_EQ(only_game->arguments, (LaunchArguments{{std::string("--demo")}, {}}));

  auto empty_arguments = read_version_metadata(R"({"arguments":{}})");
  ASSERT_TRUE(empty_arguments);
  // An empty object gives arguments that are present with two empty lists, which differs from
  // arguments being absent.
  EXPECT_EQ(empty_arguments->arguments, LaunchArguments{});

  auto library = read_version_metadata(
      R"({"libraries":[["a:b:c",null,null],{"name":"d:e:f","downloads":{}}]})");
  ASSERT_TRUE(library);
  // Null in the array form means no value, and the elements left off the end become empty
  // containers.
  EXPECT_EQ(library->libraries[0], (Library{"a:b:c", std::nullopt, std::nullopt, {}, {}}));
  EXPECT_EQ(library->libraries[1].downloads, LibraryDownloads{});

  auto rule = read_version_metadata(with_argument(
      R"({"rules":[["allow",["linux",null,"6"],{"is_demo_user":false}]],"value":["a","b"]})"));
  ASSERT_TRUE(rule);
  const Ruled& ruled = std::get<Ruled>(rule->arguments->game.at(0));
  // The array forms are read by position: action, os and features for the rule, then name, arch
  // and version for the system. So ["linux",null,"6"] has no arch and version 6.
  EXPECT_EQ(
      ruled.rules.at(0),
      (Rule{"allow", RuleOperatingSystem{"linux", std::nullopt, "6"}, {{"is_demo_user", false}}}));
  EXPECT_THAT(std::get<std::vector<std::string>>(ruled.value), ElementsAre("a", "b"));

  auto artifact = read_version_metadata(R"({"downloads":{"client":{"url":"https://h/c.jar"}}})");
  ASSERT_TRUE(artifact);
  EXPECT_EQ(artifact->downloads->client,
            (DownloadArtifact{std::nullopt, std::nullopt, std::nullopt, "https://h/c.jar"}));
}

// Only the type of an entry may be left out. It may not be null, and id, url and sha1 are required
// in both forms.
TEST(VersionMetadataRecords, AcceptsOrRejectsManifests) {
  check_table(
      {
          {"empty list", R"({"versions":[]})", true},
          {"entry without type", R"({"versions":[{"id":"1","url":"u","sha1":"s"}]})", true},
          {"entry as array", R"({"versions":[["1","u","s"]]})", true},
          {"no versions", "{}", false},
          {"null versions", R"({"versions":null})", false},
          {"null type", R"({"versions":[{"id":"1","url":"u","sha1":"s","type":null}]})", false},
          {"no sha1", R"({"versions":[{"id":"1","url":"u"}]})", false},
          {"id twice", R"({"versions":[{"id":"1","id":"2","url":"u","sha1":"s"}]})", false},
          {"entry array too long", R"({"versions":[["1","u","s","t","x"]]})", false},
      },
      manifest_reads);
  auto array_entry = read_version_manifest(R"({"versions":[["1.20.1","u","s"]]})");
  ASSERT_TRUE(array_entry);
  // Three elements are enough, and the type that was left off becomes an empty text.
  EXPECT_EQ(array_entry->versions.at(0), (VersionReference{"1.20.1", "u", "s", ""}));
}

// A size has to be a plain integer of 64 unsigned bits. 18446744073709551615 is the largest, and
// one more is refused rather than wrapped round to 0. 1.0 and 1e3 are refused although their
// values are whole numbers.
TEST(VersionMetadataRecords, AcceptsOrRejectsAssetIndexes) {
  const auto object = [](const std::string& value) { return R"({"objects":{"a":)" + value + "}}"; };
  check_table(
      {
          {"size zero", object(R"({"hash":"ab","size":0})"), true},
          {"largest size", object(R"({"hash":"ab","size":18446744073709551615})"), true},
          {"array form", object(R"(["ab",12])"), true},
          {"trailing white space", object(R"({"hash":"ab","size":1})") + "\n", true},
          {"size one past the largest", object(R"({"hash":"ab","size":18446744073709551616})"),
           false},
          {"negative size", object(R"({"hash":"ab","size":-1})"), false},
          {"fraction", object(R"({"hash":"ab","size":1.5})"), false},
          {"exponent", object(R"({"hash":"ab","size":1e3})"), false},
          {"integral float", object(R"({"hash":"ab","size":1.0})"), false},
          {"digits as text", object(R"({"hash":"ab","size":"12"})"), false},
          {"array without size", object(R"(["ab"])"), false},
          {"array too long", object(R"(["ab",12,1])"), false},
          {"no objects", "{}", false},
          {"trailing character", object(R"({"hash":"ab","size":1})") + "x", false},
      },
      index_reads);
  auto repeated =
      parse_asset_index(R"({"objects":{"a":{"hash":"11","size":1},"a":{"hash":"22","size":2}}})");
  ASSERT_TRUE(repeated);
  // Names in the objects map may repeat and the later entry wins, unlike a repeated field in a
  // manifest entry, which refuses the document.
  EXPECT_EQ(repeated->objects.at("a"), (AssetObject{"22", 2}));
  auto array_object = parse_asset_index(R"({"objects":{"a":["ab",12]}})");
  ASSERT_TRUE(array_object);
  EXPECT_EQ(array_object->objects.at("a"), (AssetObject{"ab", 12}));
}

// The result has two layers: the outer one says whether reading worked, the inner one whether
// there is a version. Null is a successful read with nothing inside, so the first check passes and
// the second finds no value.
TEST(VersionMetadataRecords, OptionalJavaVersionReaderTakesNullAsNone) {
  core::JsonCursor none("null");
  auto read_none = read_optional_java_version(none);
  ASSERT_TRUE(read_none);
  EXPECT_FALSE(*read_none);
  core::JsonCursor some(R"({"majorVersion":21})");
  auto read_some = read_optional_java_version(some);
  ASSERT_TRUE(read_some);
  EXPECT_EQ(*read_some, JavaVersion{21});
}

}  // namespace
}  // namespace orvel::launch_commands
