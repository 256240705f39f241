/*
 * Creates, renames, trashes and restores modpacks in real folders, checking both the returned
 * result and what is left on disk. Tests lay out a folder with add_modpack or add_named, call a
 * lifecycle function with the own and sibling roots, then read the files back or go through
 * load_modpack and the listings. The prefix of an id picks the root: "local:" is the own one,
 * "existing:" the sibling. Refusals are matched by their exact sentence, so rewording one breaks
 * tests here. Injected save and move failures take the place of disk errors.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "modpacks/lifecycle.hpp"
#include "modpacks/replace_file.hpp"
#include "modpacks/store.hpp"

namespace orvel::modpacks {
namespace {

namespace fs = std::filesystem;
using testing::entries_of;
using testing::read_file;
using testing::write_file;

class LifecycleTest : public testing::RootsTest {};

TEST_F(LifecycleTest, CreateMakesTheRootAFolderAndAnInstanceFile) {
  // The padding around name and version must be gone from the file, and the one version is written
  // under both "version" and "gameVersion".
  ASSERT_TRUE(create_modpack(own(), "  Spaced  ", " 1.21 ", "Fabric"));
  const auto folders = entries_of(own() / "instances");
  ASSERT_EQ(folders.size(), 1u);
  const std::string& folder = folders[0];
  // Five characters of "pack-" and 36 of UUID text make 41. The version digit is at index 14 of a
  // UUID, after 8 digits, a dash, 4 digits and a dash, so at 5 + 14 = 19 here.
  ASSERT_EQ(folder.size(), 41u);
  EXPECT_TRUE(folder.starts_with("pack-"));
  EXPECT_EQ(folder[19], '4');  // the UUID's version digit
  EXPECT_EQ(read_file(own() / "instances" / folder / "orvel-instance.json"),
            "{\n  \"name\": \"Spaced\",\n  \"version\": \"1.21\",\n  \"gameVersion\": \"1.21\",\n"
            "  \"loader\": \"Fabric\"\n}");
  // A sole entry also shows that the save left no temporary file beside it.
  EXPECT_EQ(entries_of(own() / "instances" / folder),
            std::vector<std::string>{"orvel-instance.json"});
  auto loaded = load_modpack(own(), sibling(), "local:" + folder);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->summary.name, "Spaced");
}

TEST_F(LifecycleTest, CreateRefusesBadInputBeforeTouchingTheDisk) {
  struct Case {
    std::string name, version, loader, sentence;
  };
  const std::string name_sentence = "Enter a name between 1 and 64 characters.";
  const std::string version_sentence = "Choose a valid Minecraft version.";
  const std::string loader_sentence = "Choose a supported loader.";
  // Each row spoils one field and leaves the others good, so the sentence tells which check fired.
  // The name of 65 and the version of 41 characters are one past their limits, and three spaces
  // are an empty name once trimmed. The loader is neither trimmed nor case-folded, so " Fabric"
  // and "fabric" are refused.
  const Case cases[] = {
      {std::string(65, 'n'), "1.20.1", "Fabric", name_sentence},
      {"a\nb", "1.20.1", "Fabric", name_sentence},
      {"   ", "1.20.1", "Fabric", name_sentence},
      {"A", "snapshot", "Fabric", version_sentence},
      {"A", "1.20 1", "Fabric", version_sentence},
      {"A", "1.20/1", "Fabric", version_sentence},
      {"A", std::string(40, '1') + "2", "Fabric", version_sentence},
      {"A", "", "Fabric", version_sentence},
      {"A", "1.20.1", "fabric", loader_sentence},
      {"A", "1.20.1", " Fabric", loader_sentence},
      {"A", "1.20.1", "LiteLoader", loader_sentence},
  };
  for (const auto& c : cases) {
    auto created = create_modpack(own(), c.name, c.version, c.loader);
    ASSERT_FALSE(created) << c.name << " " << c.version << " " << c.loader;
    EXPECT_EQ(created.error(), c.sentence);
  }
  // Not even the root folder exists after eleven refusals, so the input is checked before any
  // folder is made.
  EXPECT_FALSE(fs::exists(own()));
  // Both limits are inclusive: 64 characters of name and 40 of version pass.
  EXPECT_TRUE(create_modpack(own(), std::string(64, 'n'), std::string(40, '1'), "NeoForge"));
  EXPECT_TRUE(create_modpack(own(), "B", "1.20.1-pre+x_y", "Vanilla"));
}

TEST_F(LifecycleTest, CreateRefusesALinkedOrFileRootAndCreatesNothing) {
  fs::create_directories(scratch() / "elsewhere");
  // The root itself is a link to a real folder. Creating must refuse it rather than write through
  // to the target, which has to stay empty.
  fs::create_directory_symlink(scratch() / "elsewhere", own());
  auto created = create_modpack(own(), "A", "1.20.1", "Fabric");
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error(), "The Minecraft modpack folder is unavailable.");
  EXPECT_TRUE(entries_of(scratch() / "elsewhere").empty());
  // This removes the link and not the folder it points at, so that a plain root can take its
  // place.
  fs::remove(own());
  fs::create_directories(own());
  // A regular file now occupies the path where the folder of modpacks belongs.
  write_file(own() / "instances", "file");
  EXPECT_EQ(create_modpack(own(), "A", "1.20.1", "Fabric").error(),
            "The Minecraft modpack folder is unavailable.");
}

TEST_F(LifecycleTest, RenameKeepsEveryMemberWithSortedKeys) {
  const fs::path folder = add_modpack(
      own(), "p",
      R"({"version":"1.20.1","name":"Old","loaderVersion":"0.15.0","zeta":{"b":1,"a":2.5},"gameVersion":"1.20.1","loader":"Fabric"})");
  ASSERT_TRUE(rename_modpack(own(), sibling(), "local:p", "  New name "));
  // Keys come out sorted at every level, so "a" precedes "b" inside "zeta" too. Members that a
  // rename has no use for, such as "loaderVersion", keep their values, and the new name is
  // trimmed.
  EXPECT_EQ(
      read_file(folder / "orvel-instance.json"),
      "{\n  \"gameVersion\": \"1.20.1\",\n  \"loader\": \"Fabric\",\n  \"loaderVersion\": "
      "\"0.15.0\",\n  \"name\": \"New name\",\n  \"version\": \"1.20.1\",\n  \"zeta\": {\n    "
      "\"a\": 2.5,\n    \"b\": 1\n  }\n}");
  EXPECT_EQ(entries_of(folder), std::vector<std::string>{"orvel-instance.json"});
}

TEST_F(LifecycleTest, RenameToTheSameNameWritesNothing) {
  // The spacing is unlike what a save writes, so any rewrite would show in the text. The unchanged
  // write time also rules out the same bytes being written again. The new name equals the stored
  // one only after trimming.
  const std::string original = R"({ "name" : "Same" })";
  const fs::path folder = add_modpack(own(), "p", original);
  const auto before = fs::last_write_time(folder / "orvel-instance.json");
  ASSERT_TRUE(rename_modpack(own(), sibling(), "local:p", " Same "));
  EXPECT_EQ(read_file(folder / "orvel-instance.json"), original);
  EXPECT_EQ(fs::last_write_time(folder / "orvel-instance.json"), before);
}

TEST_F(LifecycleTest, RenameRefusals) {
  add_modpack(own(), "array", R"(["Listed","1.20.1"])");
  auto renamed = rename_modpack(own(), sibling(), "local:array", "New");
  ASSERT_FALSE(renamed);
  // This is the sentence for a failed save, not the one for a missing modpack: the array form is
  // found as a modpack but cannot be renamed, and its text stays as it was.
  EXPECT_EQ(renamed.error(), "The modpack name could not be saved.");
  EXPECT_EQ(read_file(own() / "instances" / "array" / "orvel-instance.json"),
            R"(["Listed","1.20.1"])");

  // A well-formed id with no folder and an id without a known prefix get different sentences.
  EXPECT_EQ(rename_modpack(own(), sibling(), "local:gone", "New").error(),
            "That modpack is no longer available.");
  EXPECT_EQ(rename_modpack(own(), sibling(), "nope", "New").error(),
            "The Minecraft modpack folder is unavailable.");
  // The name is checked before the modpack is even looked for.
  EXPECT_EQ(rename_modpack(own(), sibling(), "nope", "").error(),
            "Enter a name between 1 and 64 characters.");

  // A new name that would push the file past 64 KiB.
  add_modpack(own(), "full", "{\"name\":\"A\",\"pad\":\"" + std::string(65'500, 'x') + "\"}");
  // The file is 65,521 bytes, 15 under the cap, so it can still be read. Swapping a name of 1
  // character for one of 60 adds 59 bytes and gives at least 65,580, past 65,536.
  EXPECT_EQ(rename_modpack(own(), sibling(), "local:full", std::string(60, 'B')).error(),
            "The modpack name could not be saved.");
}

// Whatever the listing shows can be renamed: both read the file with one reader, which counts
// the levels of the members it passes over as well (127 at most, the outer object the first).
TEST_F(LifecycleTest, AModpackThatListsCanBeRenamedWhateverItNests) {
  // Wraps the number 1 in the given count of arrays or objects: two levels give [[1]] or
  // {"a":{"a":1}}.
  const auto nested = [](char open, std::size_t levels) {
    std::string inner;
    for (std::size_t i = 0; i < levels; ++i) inner += open == '[' ? "[" : "{\"a\":";
    inner += "1";
    for (std::size_t i = 0; i < levels; ++i) inner += open == '[' ? "]" : "}";
    return inner;
  };
  // The outer object or array counts as a level, so 126 nested ones make 127 and pass, while 127
  // make 128 and fail. The last two rows show that the limit also holds inside a known key and in
  // the array form.
  const struct {
    const char* folder;
    std::string instance;
    bool usable;
  } cases[] = {
      {"arrays-127", "{\"name\":\"A\",\"deep\":" + nested('[', 126) + "}", true},
      {"arrays-128", "{\"name\":\"A\",\"deep\":" + nested('[', 127) + "}", false},
      {"objects-127", "{\"deep\":" + nested('{', 126) + ",\"name\":\"A\"}", true},
      {"objects-128", "{\"deep\":" + nested('{', 127) + ",\"name\":\"A\"}", false},
      {"known-key-128", "{\"name\":\"A\",\"loader\":" + nested('[', 127) + "}", false},
      {"array-form-128", "[\"A\"," + nested('[', 127) + "]", false},
  };
  for (const auto& c : cases) add_modpack(own(), c.folder, c.instance);
  // The listing is taken once, before the loop renames anything, and is then compared with what
  // loading and renaming say of the same id.
  auto listed = list_modpacks(roots());
  ASSERT_TRUE(listed);
  for (const auto& c : cases) {
    const std::string id = std::string("local:") + c.folder;
    const bool in_list = std::any_of(listed->begin(), listed->end(),
                                     [&](const ModpackSummary& s) { return s.id == id; });
    EXPECT_EQ(in_list, c.usable) << c.folder;
    EXPECT_EQ(load_modpack(own(), sibling(), id).has_value(), c.usable) << c.folder;
    auto renamed = rename_modpack(own(), sibling(), id, "Renamed");
    const fs::path file = own() / "instances" / c.folder / "orvel-instance.json";
    // A modpack that cannot be listed is reported as gone, and the refused rename must leave its
    // file byte for byte as it was.
    if (!c.usable) {
      ASSERT_FALSE(renamed) << c.folder;
      EXPECT_EQ(renamed.error(), "That modpack is no longer available.") << c.folder;
      EXPECT_EQ(read_file(file), c.instance) << c.folder;
      continue;
    }
    ASSERT_TRUE(renamed) << c.folder << ": " << renamed.error();
    // The rename lays the file out anew, so the two are compared as parsed values and not as text.
    const auto before = nlohmann::json::parse(c.instance);
    const auto after = nlohmann::json::parse(read_file(file));
    EXPECT_EQ(after.at("name"), "Renamed") << c.folder;
    EXPECT_EQ(after.at("deep"), before.at("deep")) << "the deep member survives: " << c.folder;
    EXPECT_EQ(load_modpack(own(), sibling(), id)->summary.name, "Renamed") << c.folder;
  }
}

// The listing and the rename read at most 65,536 bytes of instance file, and never through a link.
TEST_F(LifecycleTest, TheInstanceFileIsReadUpToItsCapAndNeverThroughALink) {
  // Trailing spaces are valid after a JSON value, so the text keeps its meaning at any size and
  // only the byte count decides.
  const auto padded = [](std::size_t size) {
    std::string text = R"({"name":"Padded","loader":"Quilt"})";
    text.resize(size, ' ');
    return text;
  };
  add_modpack(own(), "at-cap", padded(65'536));
  add_modpack(own(), "past-cap", padded(65'537));
  const fs::path linked = add_modpack(own(), "linked", "");
  write_file(scratch() / "elsewhere.json", testing::instance_json("Elsewhere"));
  // The helper has put a regular file here, and a link cannot be created over an existing name.
  fs::remove(linked / "orvel-instance.json");
  fs::create_symlink(scratch() / "elsewhere.json", linked / "orvel-instance.json");

  auto listed = list_modpacks(roots());
  ASSERT_TRUE(listed);
  // One entry is left: the file one byte past the cap and the linked one are both passed over.
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].id, "local:at-cap");
  // The rewrite drops the padding, so the result is far smaller than the file that was read.
  ASSERT_TRUE(rename_modpack(own(), sibling(), "local:at-cap", "Renamed"));
  EXPECT_EQ(read_file(own() / "instances" / "at-cap" / "orvel-instance.json"),
            "{\n  \"loader\": \"Quilt\",\n  \"name\": \"Renamed\"\n}");
  for (const char* id : {"local:past-cap", "local:linked"}) {
    EXPECT_EQ(rename_modpack(own(), sibling(), id, "Renamed").error(),
              "That modpack is no longer available.")
        << id;
  }
  EXPECT_EQ(read_file(own() / "instances" / "past-cap" / "orvel-instance.json"), padded(65'537));

  // The legacy folder lists without a usable file; a link in the file's place is still not
  // written through, and the file it points at stays as it was.
  const fs::path legacy = sibling() / "instances" / "orvel-1-20-1";
  fs::create_directories(legacy / "mods");
  fs::create_symlink(scratch() / "elsewhere.json", legacy / "orvel-instance.json");
  ASSERT_TRUE(load_modpack(own(), sibling(), "existing:orvel-1-20-1"));
  // The modpack loads, so the refusal comes from the save and carries its sentence instead of the
  // one for a missing modpack.
  EXPECT_EQ(rename_modpack(own(), sibling(), "existing:orvel-1-20-1", "Renamed").error(),
            "The modpack name could not be saved.");
  EXPECT_TRUE(fs::is_symlink(legacy / "orvel-instance.json"));
  EXPECT_EQ(read_file(scratch() / "elsewhere.json"), testing::instance_json("Elsewhere"));
  EXPECT_EQ(read_file(linked / "orvel-instance.json"), testing::instance_json("Elsewhere"));
}

TEST_F(LifecycleTest, RenameOfTheLegacyFolderCreatesItsInstanceFile) {
  fs::create_directories(sibling() / "instances" / "orvel-1-20-1" / "mods");
  // With no file to start from, the rename supplies the version and loader itself: 1.20.1 and
  // Fabric go in beside the new name.
  ASSERT_TRUE(rename_modpack(own(), sibling(), "existing:orvel-1-20-1", "Renamed"));
  EXPECT_EQ(read_file(sibling() / "instances" / "orvel-1-20-1" / "orvel-instance.json"),
            "{\n  \"gameVersion\": \"1.20.1\",\n  \"loader\": \"Fabric\",\n  \"name\": "
            "\"Renamed\",\n  \"version\": \"1.20.1\"\n}");
}

TEST_F(LifecycleTest, AFailedRenameLeavesTheOldFileAndNoTemporary) {
  const std::string original = testing::instance_json("Old");
  const fs::path folder = add_modpack(own(), "p", original);
  // One pass fails the save while writing and the other while moving the file into place. Both
  // must end alike, with the old text in place and no temporary file in the folder.
  for (auto fault : {modpacks::testing::SaveFault::write, modpacks::testing::SaveFault::move}) {
    modpacks::testing::inject_save_fault(fault);
    auto renamed = rename_modpack(own(), sibling(), "local:p", "New");
    ASSERT_FALSE(renamed);
    EXPECT_EQ(renamed.error(), "The modpack name could not be saved.");
    EXPECT_EQ(read_file(folder / "orvel-instance.json"), original);
    EXPECT_EQ(entries_of(folder), std::vector<std::string>{"orvel-instance.json"});
  }
}

TEST_F(LifecycleTest, TrashAndRestoreMoveTheFolderAndKeepItsId) {
  add_named(own(), "p", "Pack");
  // The id is built from the folder name, which the move keeps, so "local:p" still names the
  // modpack in the trash and after its return.
  ASSERT_TRUE(set_modpack_trashed(own(), sibling(), "local:p", true));
  EXPECT_FALSE(fs::exists(own() / "instances" / "p"));
  EXPECT_EQ(load_modpack(own(), sibling(), "local:p").error(),
            "That modpack is no longer available.");
  auto trashed = list_trashed_modpacks(roots());
  ASSERT_TRUE(trashed);
  ASSERT_EQ(trashed->size(), 1u);
  EXPECT_EQ((*trashed)[0].id, "local:p");

  // Trashing looks for the id among live modpacks and restoring looks in the trash, so repeating
  // either finds nothing.
  EXPECT_EQ(set_modpack_trashed(own(), sibling(), "local:p", true).error(),
            "That modpack is no longer available.");
  ASSERT_TRUE(set_modpack_trashed(own(), sibling(), "local:p", false));
  EXPECT_TRUE(load_modpack(own(), sibling(), "local:p"));
  EXPECT_EQ(set_modpack_trashed(own(), sibling(), "local:p", false).error(),
            "That modpack is no longer available.");

  // The sibling root's modpacks stay in the sibling root.
  add_named(sibling(), "s", "Theirs");
  ASSERT_TRUE(set_modpack_trashed(own(), sibling(), "existing:s", true));
  EXPECT_TRUE(fs::is_directory(sibling() / "modpack-trash" / "s"));
  EXPECT_FALSE(fs::exists(own() / "modpack-trash" / "s"));
}

TEST_F(LifecycleTest, MovesNeverReplaceWhatIsAtTheTarget) {
  const std::string sentence =
      "A modpack with the same folder already exists there. Nothing was replaced.";
  add_named(own(), "p", "Live");
  // An empty folder is the risky case, because a POSIX rename silently replaces an empty directory
  // with the one being moved.
  fs::create_directories(own() / "modpack-trash" / "p");  // an empty folder
  EXPECT_EQ(set_modpack_trashed(own(), sibling(), "local:p", true).error(), sentence);
  EXPECT_TRUE(fs::exists(own() / "instances" / "p" / "orvel-instance.json"));
  fs::remove(own() / "modpack-trash" / "p");
  write_file(own() / "modpack-trash" / "p", "a file");
  EXPECT_EQ(set_modpack_trashed(own(), sibling(), "local:p", true).error(), sentence);
  fs::remove(own() / "modpack-trash" / "p");
  // The link points at nothing, so a check that follows links would call the target free. The name
  // itself is taken, and that must be enough to refuse.
  fs::create_symlink(scratch() / "dangling", own() / "modpack-trash" / "p");
  EXPECT_EQ(set_modpack_trashed(own(), sibling(), "local:p", true).error(), sentence);
  fs::remove(own() / "modpack-trash" / "p");

  // The same rule in the other direction: restoring must not replace an empty live folder, and the
  // trashed one stays put.
  add_named(own(), "q", "Trashed", "modpack-trash");
  fs::create_directories(own() / "instances" / "q");
  EXPECT_EQ(set_modpack_trashed(own(), sibling(), "local:q", false).error(), sentence);
  EXPECT_TRUE(fs::exists(own() / "modpack-trash" / "q" / "orvel-instance.json"));
  EXPECT_TRUE(fs::is_empty(own() / "instances" / "q"));
}

TEST_F(LifecycleTest, AFailedMoveLeavesTheFolderWhereItWas) {
  add_named(own(), "p", "Pack");
  testing::fail_next_folder_move();
  EXPECT_EQ(set_modpack_trashed(own(), sibling(), "local:p", true).error(),
            "Could not move the modpack to Trash. Close Minecraft and try again.");
  EXPECT_TRUE(fs::exists(own() / "instances" / "p" / "orvel-instance.json"));
  EXPECT_TRUE(entries_of(own() / "modpack-trash").empty());

  // The same call now succeeds, so the injected failure covered a single move and has to be set
  // again for the restore below.
  ASSERT_TRUE(set_modpack_trashed(own(), sibling(), "local:p", true));
  testing::fail_next_folder_move();
  // The restore has its own sentence, and the folder must remain in the trash with nothing
  // appearing among the live ones.
  EXPECT_EQ(set_modpack_trashed(own(), sibling(), "local:p", false).error(),
            "Could not restore the modpack. Close Minecraft and try again.");
  EXPECT_TRUE(fs::exists(own() / "modpack-trash" / "p" / "orvel-instance.json"));
  EXPECT_FALSE(fs::exists(own() / "instances" / "p"));
}

TEST_F(LifecycleTest, TrashNeedsAUsableModpackAndAPlainTrashFolder) {
  // A folder without an instance file is not a usable modpack, so it cannot be trashed.
  fs::create_directories(own() / "instances" / "empty");
  EXPECT_EQ(set_modpack_trashed(own(), sibling(), "local:empty", true).error(),
            "That modpack is no longer available.");
  add_named(own(), "p", "Pack");
  fs::create_directories(scratch() / "trash");
  // With the trash folder a link, the move would carry the modpack outside the root. It is refused
  // and the link's target stays empty.
  fs::create_directory_symlink(scratch() / "trash", own() / "modpack-trash");
  EXPECT_EQ(set_modpack_trashed(own(), sibling(), "local:p", true).error(),
            "The Minecraft modpack folder is unavailable.");
  EXPECT_TRUE(entries_of(scratch() / "trash").empty());
  EXPECT_EQ(set_modpack_trashed(own(), sibling(), "bad id", true).error(),
            "The Minecraft modpack folder is unavailable.");
}

}  // namespace
}  // namespace orvel::modpacks
