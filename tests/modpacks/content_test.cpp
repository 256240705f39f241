/*
 * Checks how a modpack's folders and its optional manifest are merged into one content listing.
 * The fixture creates a single modpack; tests put files into its section folders, may write a
 * manifest, then run the scan and compare the entries' names, order and fields. The disk decides
 * what exists and the manifest only renames, describes or hides it, so an unusable manifest must
 * leave the files listed. Smaller tests cover the kind table, the icon address filter, the details
 * JSON and the raw manifest snapshot.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/json_writer.hpp"
#include "fixture.hpp"
#include "modpacks/content_kind.hpp"
#include "modpacks/content_listing.hpp"
#include "modpacks/content_manifest.hpp"

namespace orvel::modpacks {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

class ContentTest : public testing::RootsTest {
 protected:
  void SetUp() override { folder_ = add_named(own(), "p", "Pack"); }
  // Clears the listing failure that one test plants, since it is set outside the fixture and could
  // otherwise reach the next test.
  void TearDown() override { modpacks::testing::fail_section_listing(""); }

  // A failed scan marks the test as failed and yields an empty listing, so callers never read the
  // value of a failed result.
  ContentScan scan() {
    auto result = scan_modpack_content(folder_);
    EXPECT_TRUE(result);
    return result ? *result : ContentScan{};
  }
  // The pointer refers into the given scan, so that scan must be kept in a variable while the
  // entry is used. A null result means the file is not listed, which some tests expect.
  const ContentEntry* find(const ContentScan& s, std::string_view file_name) {
    for (const auto& entry : s.entries) {
      if (entry.file_name == file_name) return &entry;
    }
    return nullptr;
  }
  void manifest(std::string_view text) { write_file(folder_ / ".orvel-content.json", text); }

  fs::path folder_;
};

// Nothing is escaped, so the arguments must not contain quotes. The extra text goes in unchanged
// before the closing brace and must start with a comma; that also lets a test repeat a key or give
// it a wrong type.
std::string item(std::string_view section, std::string_view file, std::string_view name,
                 std::string_view extra = "") {
  return std::string("{\"section\":\"") + std::string(section) + "\",\"fileName\":\"" +
         std::string(file) + "\",\"name\":\"" + std::string(name) + "\"" + std::string(extra) + "}";
}

TEST(ContentKindTest, TableRows) {
  const auto table = content_kind_table();
  ASSERT_EQ(table.size(), 4u);
  // The section name and the folder name differ for shaders: the manifest and the listing say
  // "shaders", while the files lie in "shaderpacks".
  EXPECT_EQ(content_kind(Kind::shader).section, "shaders");
  EXPECT_EQ(content_kind(Kind::shader).folder, "shaderpacks");
  EXPECT_EQ(content_kind(Kind::mod).extension, "jar");
  EXPECT_EQ(content_kind(Kind::datapack).project_type, "datapack");
  EXPECT_EQ(parse_content_kind("resourcepack"), Kind::resourcepack);
  // Kind names are matched with their exact case, so "Mod" is unknown.
  EXPECT_EQ(parse_content_kind("Mod"), std::nullopt);
}

TEST_F(ContentTest, FilesWithoutAManifestComeFromTheDisk) {
  write_file(folder_ / "mods" / "sodium-fabric-0.5.jar", "12345");
  write_file(folder_ / "mods" / "sodium.jar.disabled", "x");
  write_file(folder_ / "mods" / "UPPER.JAR", "x");
  write_file(folder_ / "mods" / "notes.txt", "x");
  // Names with a leading dot are left out, and so is ".disabled", which has no name left once the
  // suffix is gone.
  write_file(folder_ / "mods" / ".hidden.jar", "x");
  write_file(folder_ / "mods" / ".disabled", "x");
  fs::create_directories(folder_ / "mods" / "folder.jar");
  // The link is skipped although its target is a regular file that is listed itself, so that file
  // does not appear twice.
  fs::create_symlink(folder_ / "mods" / "UPPER.JAR", folder_ / "mods" / "link.jar");
  // The byte 0xFF cannot occur in UTF-8, so this name is left out of the listing.
  write_file(folder_ / "mods" / std::string("bad\xFF.jar"), "x");
  write_file(folder_ / "resourcepacks" / "pack.zip", "x");
  write_file(folder_ / "resourcepacks" / "mod.jar", "x");
  fs::create_directories(folder_ / "resourcepacks" / "unpacked");
  write_file(folder_ / "shaderpacks" / "shader.zip", "x");
  write_file(folder_ / "datapacks" / "data.ZIP", "x");
  // Worlds are the reverse of the other sections: here the directories count, and the loose
  // file.dat is passed over.
  fs::create_directories(folder_ / "saves" / "MyWorld.disabled");
  fs::create_directories(folder_ / "saves" / "World.One");
  write_file(folder_ / "saves" / "file.dat", "x");
  write_file(folder_ / "screenshots" / "a.png", "x");
  write_file(folder_ / "screenshots" / "b.gif", "x");

  const ContentScan s = scan();
  EXPECT_FALSE(s.limited);
  std::vector<std::string> order;
  for (const auto& entry : s.entries) order.push_back(entry.kind + "/" + entry.file_name);
  // Sections come in alphabetical order, then entries by shown name without regard to case.
  // "sodium" precedes "sodium-fabric-0.5" although its file name would sort later, because '-'
  // comes before '.'. Ignoring case keeps UPPER last, where a bytewise sort would put it first.
  EXPECT_EQ(order,
            (std::vector<std::string>{
                "datapacks/data.ZIP", "mods/sodium.jar.disabled", "mods/sodium-fabric-0.5.jar",
                "mods/UPPER.JAR", "resourcepacks/pack.zip", "screenshots/a.png",
                "shaders/shader.zip", "worlds/MyWorld.disabled", "worlds/World.One"}));
  const ContentEntry* sodium = find(s, "sodium-fabric-0.5.jar");
  ASSERT_NE(sodium, nullptr);
  EXPECT_EQ(sodium->name, "sodium-fabric-0.5");
  // Without a manifest, the version and source are empty strings, while the ids and icon address
  // have no value at all; the JSON keeps this difference.
  EXPECT_EQ(sodium->version, "");
  EXPECT_EQ(sodium->source, "");
  EXPECT_EQ(sodium->project_id, std::nullopt);
  EXPECT_EQ(sodium->icon_url, std::nullopt);
  EXPECT_EQ(sodium->bytes, 5u);
  EXPECT_FALSE(sodium->disabled);
  const ContentEntry* disabled = find(s, "sodium.jar.disabled");
  ASSERT_NE(disabled, nullptr);
  EXPECT_TRUE(disabled->disabled);
  EXPECT_EQ(disabled->name, "sodium");
  const ContentEntry* world = find(s, "MyWorld.disabled");
  ASSERT_NE(world, nullptr);
  EXPECT_TRUE(world->disabled);
  // A world keeps its full folder name even when flagged as disabled, whereas a mod loses both
  // ".disabled" and its extension. Being a directory, it also has no size.
  EXPECT_EQ(world->name, "MyWorld.disabled");
  EXPECT_EQ(world->bytes, std::nullopt);
  EXPECT_EQ(find(s, "World.One")->name, "World.One");
}

TEST_F(ContentTest, ManifestItemsJoinByExactSectionAndBaseName) {
  write_file(folder_ / "mods" / "a.jar", "x");
  write_file(folder_ / "mods" / "b.jar", "x");
  write_file(folder_ / "mods" / "sodium.jar.disabled", "x");
  write_file(folder_ / "mods" / "secret.jar", "x");
  write_file(folder_ / "mods" / "Case.jar", "x");
  write_file(folder_ / "shaderpacks" / "s.zip", "x");
  // Each item tries one joining rule. Repeated ".disabled" endings are stripped, so
  // "sodium.jar.disabled.disabled" still meets the file. Hidden items remove their file from the
  // list, and "gone.jar" adds nothing because no such file exists. "case.jar" does not match
  // "Case.jar", the second "s.zip" wins over the first, and an item of another section leaves
  // a.jar alone.
  manifest(std::string("{\"version\":1,\"extra\":{\"x\":[1]},\"items\":[") +
           item("mods", "b.jar", "Alpha", R"(,"version":" 1.0 ","source":"Modrinth")") + "," +
           item("mods", "sodium.jar.disabled.disabled", "Sodium") + "," +
           item("mods", "secret.jar", "Secret", R"(,"hidden":true)") + "," +
           item("mods", "gone.jar", "Gone") + "," + item("mods", "case.jar", "Lower") + "," +
           item("shaders", "s.zip", "First") + "," + item("shaders", "s.zip", "Second") + "," +
           item("resourcepacks", "a.jar", "Wrong section") + "]}");
  const ContentScan s = scan();
  std::vector<std::string> names;
  for (const auto& entry : s.entries) names.push_back(entry.name);
  // "a" (from the disk) sorts before "alpha" (from the manifest).
  EXPECT_EQ(names, (std::vector<std::string>{"a", "Alpha", "Case", "Sodium", "Second"}));
  EXPECT_EQ(find(s, "b.jar")->version, "1.0");
  EXPECT_EQ(find(s, "b.jar")->source, "Modrinth");
  EXPECT_EQ(find(s, "a.jar")->source, "");
  EXPECT_EQ(find(s, "secret.jar"), nullptr);
}

TEST_F(ContentTest, CatalogIdsNeedTheCatalogSourceAndTheIdForm) {
  struct Case {
    std::string source;
    std::string project_id;
    bool shown;
  };
  // The source may differ in case but not by a trailing space. The last two rows have the right
  // source but a bad id: one is nine characters long, the other has eight with a dash.
  const Case cases[] = {
      {"Modrinth", "AANobbMI", true},   {"MODRINTH", "AANobbMI", true},
      {"modrinth ", "AANobbMI", false}, {"CurseForge", "AANobbMI", false},
      {"Modrinth", "AANobbMI9", false}, {"Modrinth", "AANo-bMI", false},
  };
  std::string items;
  int n = 0;
  for (const auto& c : cases) {
    const std::string file = "m" + std::to_string(n++) + ".jar";
    write_file(folder_ / "mods" / file, "x");
    if (!items.empty()) items += ",";
    items += item("mods", file, file,
                  ",\"source\":\"" + c.source + "\",\"projectId\":\"" + c.project_id +
                      "\",\"releaseId\":\"tFw0iWAk\"");
  }
  manifest("{\"items\":[" + items + "]}");
  const ContentScan s = scan();
  // Numbering starts over so that each row meets the file written for it in the first loop.
  n = 0;
  for (const auto& c : cases) {
    const ContentEntry* entry = find(s, "m" + std::to_string(n++) + ".jar");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->project_id.has_value(), c.shown) << c.source << " " << c.project_id;
    // The length picks out the two accepted spellings: "Modrinth" and "MODRINTH" have 8
    // characters, "modrinth " has 9 and "CurseForge" 10. The release id is valid in every row, so
    // it depends on the source alone and stays visible even when the project id is refused.
    const bool catalog_source = c.source.size() == 8;
    EXPECT_EQ(entry->release_id.has_value(), catalog_source) << c.source;
  }
}

TEST(IconUrlTest, OnlyTheTwoCdnHostsUnderTheirPictureFolders) {
  EXPECT_EQ(accepted_icon_url("https://cdn.modrinth.com/data/AANobbMI/icon.png"),
            "https://cdn.modrinth.com/data/AANobbMI/icon.png");
  // The accepted address comes back normalised: the host in lower case and the default port 443
  // removed.
  EXPECT_EQ(accepted_icon_url("https://CDN.modrinth.com:443/data/x.png"),
            "https://cdn.modrinth.com/data/x.png");
  EXPECT_EQ(accepted_icon_url("https://media.forgecdn.net/avatars/1/2.png"),
            "https://media.forgecdn.net/avatars/1/2.png");
  // Near misses of the accepted form. Even a bare "?" is refused, "/data" without a following
  // slash does not count as the folder, and each host accepts only its own folder, so "/data/"
  // fails on the second host.
  for (const char* bad :
       {"http://cdn.modrinth.com/data/x.png", "https://cdn.modrinth.com:444/data/x.png",
        "https://cdn.modrinth.com/data/x.png?", "https://cdn.modrinth.com/data/x.png#f",
        "https://u@cdn.modrinth.com/data/x.png", "https://u:p@cdn.modrinth.com/data/x.png",
        "https://cdn.modrinth.com/other/x.png", "https://cdn.modrinth.com/data",
        "https://media.forgecdn.net/data/x.png", "https://evil.example/data/x.png", "not a url",
        ""}) {
    EXPECT_EQ(accepted_icon_url(bad), std::nullopt) << bad;
  }
}

TEST_F(ContentTest, AnUnreadableManifestIsIgnored) {
  write_file(folder_ / "mods" / "a.jar", "x");
  const std::string good = "{\"items\":[" + item("mods", "a.jar", "Named") + "]}";
  // The file is on disk throughout, so there is an entry to read: "Named" means the manifest was
  // used, "a" that the name fell back to the file.
  auto shown_name = [&] { return scan().entries.at(0).name; };
  manifest(good);
  EXPECT_EQ(shown_name(), "Named");
  std::string exact = good;
  // Trailing spaces keep the JSON valid while filling it to exactly 4,194,304 bytes, which is
  // still read. One more space goes over the limit and the whole manifest is ignored.
  exact.resize(4'194'304, ' ');
  manifest(exact);
  EXPECT_EQ(shown_name(), "Named");
  manifest(exact + " ");
  EXPECT_EQ(shown_name(), "a");
  // Several of these hold an otherwise usable item for a.jar. Seeing "a" instead of its manifest
  // name shows that one bad field or a stray element discards the whole manifest, not just the
  // part at fault.
  for (const std::string& bad : {
           std::string("not json"),
           std::string("{\"items\":[") + item("mods", "a.jar", "N", R"(,"hidden":"yes")") + "]}",
           std::string("{\"items\":[") + item("mods", "a.jar", "N", R"(,"source":null)") + "]}",
           std::string("{\"items\":[") + item("mods", "a.jar", "N", R"(,"name":"again")") + "]}",
           std::string("{\"items\":[],\"items\":[]}"),
           std::string("{\"other\":[]}"),
           std::string("{\"items\":[") + item("mods", "a.jar", "N") + ",3]}",
           std::string("{\"items\":[],\"deep\":") + std::string(127, '[') + std::string(127, ']') +
               "}",
       }) {
    manifest(bad);
    EXPECT_EQ(shown_name(), "a") << bad;
  }
  // Unknown keys may hold anything, nested up to the limit; the array forms are read too.
  manifest(std::string("{\"items\":[],\"deep\":") + std::string(126, '[') + std::string(126, ']') +
           "}");
  EXPECT_EQ(shown_name(), "a");
  // In the array form values are known by position, beginning with section, file name and name. An
  // item needs all eight; the seven below make the manifest unreadable.
  manifest(R"([[["mods","a.jar","Arrayed","","",null,null,null]]])");
  EXPECT_EQ(shown_name(), "Arrayed");
  manifest(R"([[["mods","a.jar","Arrayed","","",null,null]]])");
  EXPECT_EQ(shown_name(), "a");
  fs::remove(folder_ / ".orvel-content.json");
  // A directory in the manifest's place is treated like any unreadable manifest, and the scan
  // still succeeds.
  fs::create_directories(folder_ / ".orvel-content.json");
  EXPECT_EQ(shown_name(), "a");
}

TEST_F(ContentTest, SectionsAreCutAt2048EntriesAndTheRestStillListed) {
  fs::create_directories(folder_ / "mods");
  for (int i = 0; i < 2'100; ++i) {
    write_file(folder_ / "mods" / ("m" + std::to_string(i) + ".jar"), "");
  }
  write_file(folder_ / "saves" / "w" / "level.dat", "x");
  const ContentScan s = scan();
  EXPECT_TRUE(s.limited);
  // 2048 of the 2100 mods plus the one world. The limit applies to each section separately, so a
  // full mods folder does not push out the worlds after it.
  EXPECT_EQ(s.entries.size(), 2'049u);
  EXPECT_EQ(s.entries.back().kind, "worlds");
}

TEST_F(ContentTest, LinkedSectionsAreEmptyAndUnlistableOnesFailTheScan) {
  write_file(scratch() / "real-mods" / "a.jar", "x");
  fs::create_directory_symlink(scratch() / "real-mods", folder_ / "mods");
  write_file(folder_ / "resourcepacks", "a file");
  write_file(folder_ / "saves" / "w" / "level.dat", "x");
  const ContentScan s = scan();
  // The linked mods folder and the plain file named resourcepacks each count as an empty section,
  // without failing the scan; only the world is left.
  ASSERT_EQ(s.entries.size(), 1u);
  EXPECT_EQ(s.entries[0].kind, "worlds");

  // A section that exists but cannot be listed fails the whole scan, so a partial listing is never
  // passed off as complete.
  modpacks::testing::fail_section_listing("saves");
  auto failed = scan_modpack_content(folder_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "The Minecraft modpack folder is unavailable.");
}

TEST_F(ContentTest, DetailsPairTheSummaryWithTheContent) {
  write_file(folder_ / "mods" / "a.jar", "abc");
  auto details = modpack_details(roots(), "local:p");
  ASSERT_TRUE(details);
  // Comparing the whole text also fixes the key order and the absent values: ids and icon address
  // are written as null, while version and source stay empty strings.
  EXPECT_EQ(core::dump_json_compact(modpack_details_json(*details)),
            R"({"pack":{"id":"local:p","name":"Pack","gameVersion":"1.20.1","loader":"Fabric",)"
            R"("local":true,"hasImage":false},"content":[{"kind":"mods","fileName":"a.jar",)"
            R"("name":"a","version":"","source":"","projectId":null,"releaseId":null,)"
            R"("iconUrl":null,"bytes":3,"disabled":false}],"limited":false})");
  EXPECT_EQ(modpack_details(roots(), "local:gone").error(), "That modpack is no longer available.");
}

TEST_F(ContentTest, ManifestSnapshotKeepsBytesOrRefuses) {
  const fs::path path = folder_ / ".orvel-content.json";
  // A missing manifest is a success without a value, which keeps it apart from a file that exists
  // but cannot be read.
  EXPECT_EQ(read_content_manifest_snapshot(path).value(), std::nullopt);
  manifest("not even json");
  EXPECT_EQ(read_content_manifest_snapshot(path).value(), "not even json");
  // One byte over the limit. The scan merely ignores such a manifest, but the snapshot has to
  // report it, since it promises the exact bytes.
  manifest(std::string(4'194'305, ' '));
  EXPECT_EQ(read_content_manifest_snapshot(path).error(),
            "Existing modpack metadata could not be read safely.");
  fs::remove(path);
  // The link's target is a readable regular file, so the refusal is due to the link.
  fs::create_symlink(folder_ / "orvel-instance.json", path);
  EXPECT_EQ(read_content_manifest_snapshot(path).error(),
            "Existing modpack metadata could not be read safely.");
  // The parent here is a file and not a directory. That is not taken for a missing manifest but
  // reported as trouble with the folder, under a different message.
  EXPECT_EQ(read_content_manifest_snapshot(folder_ / "orvel-instance.json" / "x").error(),
            "Could not write to this modpack. Close Minecraft and check the folder.");
}

}  // namespace
}  // namespace orvel::modpacks
