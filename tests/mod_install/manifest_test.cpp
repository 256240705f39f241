// The writing side of the content manifest: opening against the snapshot, the two identity
// rules, and the bytes written back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mod_install/manifest_writer.hpp"
#include "modpacks/content_manifest.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace orvel::mod_install {
namespace {

namespace fs = std::filesystem;
using orvel::testing::write_file;

// Spelled out instead of taken from the program's constant, so a change to the wording there fails
// these tests.
const std::string kNotWritable =
    "Could not write to this modpack. Close Minecraft and check the folder.";

// The "New " in front of the name tells added items from those that were in the document before.
PlannedFile planned(std::string name, std::string section = "mods") {
  PlannedFile file;
  file.file_name = name;
  file.item = {
      {"section", section}, {"fileName", name}, {"name", "New " + name}, {"source", "Modrinth"}};
  return file;
}

class ManifestTest : public ::testing::Test {
 protected:
  fs::path path() const { return dir_ / ".orvel-content.json"; }
  // Writes the manifest and answers the snapshot a change would have taken.
  ManifestSnapshot with_file(const std::string& text) {
    // The snapshot is the exact text of the file; an absent file is std::nullopt instead.
    write_file(path(), text);
    return text;
  }
  orvel::testing::TempDir dir_;
};

TEST_F(ManifestTest, AnAbsentManifestStartsAFreshDocument) {
  // No file on disk and none in the snapshot agree, so this is a new document and not a change
  // made by someone else.
  auto opened = open_manifest_for_update(path(), std::nullopt);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->created);
  // Planned items are appended in the order given: "b.jar" stays before "a.jar". Just the keys
  // inside an object are sorted, and the text ends without a line break.
  apply_manifest_item_changes(opened->document, std::nullopt,
                              std::vector<PlannedFile>{planned("b.jar"), planned("a.jar")});
  EXPECT_EQ(serialize_manifest(opened->document).value(),
            "{\n  \"items\": [\n"
            "    {\n      \"fileName\": \"b.jar\",\n      \"name\": \"New b.jar\",\n"
            "      \"section\": \"mods\",\n      \"source\": \"Modrinth\"\n    },\n"
            "    {\n      \"fileName\": \"a.jar\",\n      \"name\": \"New a.jar\",\n"
            "      \"section\": \"mods\",\n      \"source\": \"Modrinth\"\n    }\n"
            "  ],\n  \"version\": 1\n}");
}

TEST_F(ManifestTest, ARewriteSortsKeysAndKeepsWhatItDoesNotKnow) {
  // Reversed keys, tabs, a key between "items" and "version", a number and a text item, a
  // "hidden" that is text, and a duplicate key whose later value wins.
  const std::string text =
      "{\"version\": 7, \"j\": {\"z\": 1, \"a\": [1.5, -2, 18446744073709551615]},\n"
      "\t\"items\": [\n\t\t{\"version\": \"1\", \"source\": \"Modrinth\", \"section\": \"mods\",\n"
      "\t\t \"name\": \"A\", \"hidden\": \"yes\", \"fileName\": \"a.jar\"},\n"
      "\t\t5, \"text\", {\"fileName\": \"b.jar\", \"fileName\": \"c.jar\"}]}";
  auto opened = open_manifest_for_update(path(), with_file(text));
  ASSERT_TRUE(opened);
  EXPECT_FALSE(opened->created);
  // Nothing is removed or added, so the difference between the two texts is the rewrite alone. The
  // version stays 7, and the largest unsigned 64-bit number keeps its digits instead of turning
  // into a floating-point value.
  apply_manifest_item_changes(opened->document, std::nullopt, {});
  EXPECT_EQ(
      serialize_manifest(opened->document).value(),
      "{\n  \"items\": [\n    {\n      \"fileName\": \"a.jar\",\n      \"hidden\": \"yes\",\n"
      "      \"name\": \"A\",\n      \"section\": \"mods\",\n      \"source\": \"Modrinth\",\n"
      "      \"version\": \"1\"\n    },\n    5,\n    \"text\",\n"
      "    {\n      \"fileName\": \"c.jar\"\n    }\n  ],\n"
      "  \"j\": {\n    \"a\": [\n      1.5,\n      -2,\n      18446744073709551615\n    ],\n"
      "    \"z\": 1\n  },\n  \"version\": 7\n}");
}

TEST_F(ManifestTest, OpeningRefusesWhatChangedOrCannotBeWritten) {
  struct Case {
    std::string what;
    std::optional<std::string> on_disk;  // none: no file
    ManifestSnapshot snapshot;
    std::string sentence;
  };
  // The first three cases differ between disk and snapshot and are refused as changed, even for
  // one blank that leaves the JSON equal. In the others both texts are the same, so the refusal
  // comes from the content.
  const std::string good = "{\"items\": []}";
  const std::vector<Case> cases = {
      {"one blank more", good + " ", good, "This modpack changed during installation. Try again."},
      {"created after an absent snapshot", good, std::nullopt,
       "This modpack changed during installation. Try again."},
      {"deleted since", std::nullopt, good, "This modpack changed during installation. Try again."},
      {"array form", "[[]]", "[[]]", kNotWritable},
      {"not JSON", "{", "{", kNotWritable},
      {"trailing text", good + "x", good + "x", kNotWritable},
      {"items not an array", "{\"items\": {}}", "{\"items\": {}}", kNotWritable},
      {"no items", "{\"version\": 1}", "{\"version\": 1}", kNotWritable},
  };
  for (const auto& c : cases) {
    std::error_code ignored;
    // Removes the file of the round before, which "deleted since" relies on. In the first round
    // there is none, and the error is ignored.
    fs::remove(path(), ignored);
    if (c.on_disk) write_file(path(), *c.on_disk);
    auto opened = open_manifest_for_update(path(), c.snapshot);
    ASSERT_FALSE(opened) << c.what;
    EXPECT_EQ(opened.error(), c.sentence) << c.what;
  }
}

TEST_F(ManifestTest, DepthAndSizeLimits) {
  // The root counts as the first level: 127 levels open, 128 do not.
  const auto nested = [](std::size_t levels) {
    // The root object is one level and the arrays give the rest: nested(127) has 126 opening
    // brackets.
    return "{\"items\": [], \"deep\": " + std::string(levels - 1, '[') +
           std::string(levels - 1, ']') + "}";
  };
  EXPECT_TRUE(open_manifest_for_update(path(), with_file(nested(127))));
  auto deep = open_manifest_for_update(path(), with_file(nested(128)));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error(), kNotWritable);

  // A written manifest of exactly 4 MiB passes; one byte more is over the limit.
  nlohmann::json document = {{"items", nlohmann::json::array()}, {"pad", ""}};
  // The size with an empty "pad". An "x" needs no escaping and adds exactly one byte, so 4,194,304
  // minus this size fills the document to the limit.
  const std::size_t frame = serialize_manifest(document)->size();
  document["pad"] = std::string(4'194'304 - frame, 'x');
  EXPECT_EQ(serialize_manifest(document)->size(), 4'194'304u);
  document["pad"] = std::string(4'194'305 - frame, 'x');
  auto over = serialize_manifest(document);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "This installation exceeds Orvel's download or dependency limit.");

  // Files on disk: 4 MiB is read, one byte more is not safe to read.
  std::string padded = "{\"items\": [], \"pad\": \"\"}";
  // Two characters before the end is the place between the quotes of "pad", in front of the
  // closing quote and brace. The text stays valid JSON, so size alone decides.
  padded.insert(padded.size() - 2, std::string(4'194'304 - padded.size(), 'x'));
  EXPECT_TRUE(open_manifest_for_update(path(), with_file(padded)));
  padded.insert(padded.size() - 2, "x");
  auto big = open_manifest_for_update(path(), with_file(padded));
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), "Existing modpack metadata could not be read safely.");
}

TEST_F(ManifestTest, ALinkedManifestIsRefusedNotFollowed) {
  write_file(dir_ / "elsewhere.json", "{\"items\": []}");
  fs::create_symlink(dir_ / "elsewhere.json", path());
  // The link's target holds exactly the snapshot's text. Following the link would therefore
  // succeed, and the refusal can only come from the link itself.
  auto opened = open_manifest_for_update(path(), std::string("{\"items\": []}"));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "Existing modpack metadata could not be read safely.");
}

TEST(ManifestItems, TheWrittenFormIsTheIndentedJsonForm) {
  const nlohmann::json document = nlohmann::json::parse(
      R"({"items": [{}, [], [[]], {"a": {}}, "tab\there \"quoted\" back\\slash \u0001 \u007f",
         "\u00e9\u20ac\ud83d\ude00", 1.5, 1e300, -0.0, 0.1, -9223372036854775808,
         18446744073709551615, true, false, null], "version": 1})");
  // The library's own dump with an indent of two is the measure. The document has empty and nested
  // containers, escapes, characters beyond ASCII and numbers at the ends of their ranges, where a
  // separate writer could differ.
  EXPECT_EQ(serialize_manifest(document).value(), document.dump(2));
}

TEST(ManifestItems, IdentityRulesDecideWhichItemsGo) {
  nlohmann::json document = nlohmann::json::parse(R"({"items": [
    {"section": "mods", "fileName": "Mod.JAR.disabled.disabled", "name": "old"},
    {"section": "resourcepacks", "fileName": "mod.jar", "name": "pack"},
    {"fileName": "mod.jar", "name": "no section"},
    {"section": "Mods", "fileName": "gone.jar", "name": "other case section"},
    {"section": "mods", "fileName": "gone.jar.disabled", "name": "removed"},
    {"section": "mods", "fileName": 5},
    {"section": "mods", "fileName": "gone.jarx"},
    7
  ]})");
  // Removing "gone.jar" also takes "gone.jar.disabled", but not "gone.jarx" or the item in section
  // "Mods". Planning "mod.jar" drops "Mod.JAR.disabled.disabled": letter case and repeated
  // ".disabled" endings do not count in the file name, while the section must match exactly. The
  // planned "MOD.jar" then replaces the "mod.jar" just added, so one new item is left.
  apply_manifest_item_changes(document, "gone.jar",
                              std::vector<PlannedFile>{planned("mod.jar"), planned("MOD.jar")});
  std::vector<std::string> left;
  for (const auto& item : document["items"]) {
    // Items without a name, among them the bare number 7, are listed as JSON text, so the
    // comparison also shows that malformed entries survive in their place.
    left.push_back(item.is_object() && item.contains("name") ? item["name"].get<std::string>()
                                                             : item.dump());
  }
  EXPECT_EQ(left,
            (std::vector<std::string>{
                "pack", "no section", "other case section", R"({"fileName":5,"section":"mods"})",
                R"({"fileName":"gone.jarx","section":"mods"})", "7", "New MOD.jar"}));
}

}  // namespace
}  // namespace orvel::mod_install
