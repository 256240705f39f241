/*
 * Checks how modpacks are found, read and listed across two roots: the own one, whose ids begin
 * with "local:", and the sibling one, whose ids begin with "existing:". Most tests lay out folders
 * on disk through the fixture and then compare what listing, loading by id and the trash listing
 * return. An id leads to a root and a folder name, the metadata file in that folder is read, and
 * its fields are cleaned into a summary. A damaged entry drops out of a listing without failing
 * it, while a load of the same entry returns an error whose text is compared word for word.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "modpacks/store.hpp"

namespace orvel::modpacks {
namespace {

namespace fs = std::filesystem;
using testing::instance_json;
using testing::write_file;

// Gives the fixture's folders a suite name of their own. Tests that touch no disk, such as the one
// for the metadata parser, use plain TEST instead.
class StoreTest : public testing::RootsTest {};

// Keeps the order and the duplicates of the listing, so one comparison checks sorting as well as
// membership.
std::vector<std::string> names_of(const std::vector<ModpackSummary>& list) {
  std::vector<std::string> names;
  for (const auto& summary : list) names.push_back(summary.name);
  return names;
}

// No "pack-1" folder is created here: an id is accepted for its form alone, and whether the folder
// exists is a matter for the load.
TEST_F(StoreTest, IdsNameARootAndAFolderOrAreRefused) {
  auto local = parse_modpack_id(own(), sibling(), "local:pack-1");
  ASSERT_TRUE(local);
  EXPECT_EQ(local->root, own());
  EXPECT_EQ(local->folder_name, "pack-1");
  EXPECT_TRUE(local->local);
  auto existing = parse_modpack_id(own(), sibling(), "existing:pack-1");
  ASSERT_TRUE(existing);
  EXPECT_EQ(existing->root, sibling());
  EXPECT_FALSE(existing->local);
  // 100 characters is the longest folder name accepted; the list below holds the same id with 101.
  EXPECT_TRUE(parse_modpack_id(own(), sibling(), "local:" + std::string(100, 'a')));

  // The prefix is case-sensitive, and the folder name may not be empty or hold a colon, slash,
  // dot, non-ASCII byte or NUL. Refusing dots and slashes means a name such as ".." cannot climb
  // out of its area. The explicit length of 9 keeps the NUL and the "b" after it in the string;
  // without it the text would end at "local:a", which is a valid id.
  for (const std::string& bad : std::vector<std::string>{
           "local:", "Local:pack", "local pack", "local:a:b", "local:a/b", "other:pack", ":pack",
           "local", "", "local:" + std::string(101, 'a'), "local:a.b", "local:caf\xC3\xA9",
           std::string("local:a\0b", 9)}) {
    auto parsed = parse_modpack_id(own(), sibling(), bad);
    ASSERT_FALSE(parsed) << bad;
    EXPECT_EQ(parsed.error(), "The Minecraft modpack folder is unavailable.") << bad;
  }
}

// The parser takes an object or an array and needs only the name. The encoder writes the object
// form alone.
TEST(MetadataFileTest, ReadsStrictlyAndWritesInFieldOrder) {
  struct Case {
    std::string text;
    bool readable;
  };
  // An unknown key may hold anything and even appear twice, but a known key may not repeat, be
  // null or have another type. An array gives the fields by position, so one to four strings are
  // accepted, and none or five are not. White space around the value is allowed; a byte order
  // mark, a trailing comma or a second value is not.
  const Case cases[] = {
      {R"({"name":"A","version":"1","gameVersion":"2","loader":"Fabric"})", true},
      {R"({"name":"A","extra":{"deep":[1,2]},"extra":3})", true},
      {R"(["A","1","2","Fabric"])", true},
      {R"(["A"])", true},
      {"  {\"name\":\"A\"}\n\t ", true},
      {R"([])", false},
      {R"(["A","1","2","Fabric","x"])", false},
      {R"({"name":"A","name":"B"})", false},
      {R"({"name":null})", false},
      {R"({"name":"A","loader":null})", false},
      {R"({"name":"A","version":1})", false},
      {R"({"version":"1"})", false},
      {R"({"name":"A",})", false},
      {R"({"name":"A"} x)", false},
      {R"({"name":"A"}{})", false},
      {"\xEF\xBB\xBF{\"name\":\"A\"}", false},
      {R"("A")", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_metadata_file(c.text).has_value(), c.readable) << c.text;
  }
  // Position picks the field: "1.20" is second and becomes the version, "1.21" is third and
  // becomes the game version. The missing fourth item leaves the loader empty instead of failing
  // the parse.
  auto parsed = parse_metadata_file(R"(["A","1.20","1.21"])");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->version, "1.20");
  EXPECT_EQ(parsed->game_version, "1.21");
  EXPECT_EQ(parsed->loader, "");

  // The whole text is compared, so the two-space indent, the field order and the lack of a final
  // newline are all fixed by this test.
  EXPECT_EQ(encode_metadata_file({"My pack", "1.21", "1.21", "Quilt"}),
            "{\n  \"name\": \"My pack\",\n  \"version\": \"1.21\",\n  \"gameVersion\": \"1.21\",\n"
            "  \"loader\": \"Quilt\"\n}");
}

// Each case writes raw metadata to disk and loads it by id, so parsing and cleaning are checked
// together.
TEST_F(StoreTest, SummaryCleansNameVersionAndLoader) {
  struct Case {
    std::string instance;
    // Without a value, nothing is left of the name after cleaning and the load must fail.
    std::optional<std::string> name;
    std::string game_version;
    std::string loader;
  };
  // Names are cut to 64 characters, game versions to 28 and loaders to 24, so 70 times "x" comes
  // out as 64. The version stands in for the game version only when that is empty before trimming:
  // with "" the result is "1.20.1", but with " " it is an empty string. The no-break space U+00A0
  // is trimmed like an ordinary one.
  const Case cases[] = {
      {R"({"name":"  Padded  "})", "Padded", "", ""},
      {R"({"name":"   "})", std::nullopt, "", ""},
      {"{\"name\":\"\\u0001\\u0002\\u009f\"}", std::nullopt, "", ""},
      {"{\"name\":\"a\\tb\"}", "ab", "", ""},
      {"{\"name\":\"" + std::string(70, 'x') + "\"}", std::string(64, 'x'), "", ""},
      // Trimmed before the cut, and a control character inside ASCII is still dropped.
      {"{\"name\":\"   " + std::string(70, 'x') + "\"}", std::string(64, 'x'), "", ""},
      {"{\"name\":\"a\\u007fb\"}", "ab", "", ""},
      {"{\"name\":\"\\u00a0Caf\\u00e9 \"}", "Caf\u00e9", "", ""},
      {R"({"name":"A","version":"1.20.1","gameVersion":""})", "A", "1.20.1", ""},
      {R"({"name":"A","version":"1.20.1","gameVersion":" "})", "A", "", ""},
      {R"({"name":"A","gameVersion":" 1.21 ","loader":" Fabric "})", "A", "1.21", "Fabric"},
      {"{\"name\":\"A\",\"gameVersion\":\"" + std::string(30, '1') + "\",\"loader\":\"" +
           std::string(30, 'L') + "\"}",
       "A", std::string(28, '1'), std::string(24, 'L')},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case gets a new folder, p0, p1 and so on, so no case can read the file of an earlier
    // one.
    const std::string folder = "p" + std::to_string(n++);
    add_modpack(own(), folder, c.instance);
    auto loaded = load_modpack(own(), sibling(), "local:" + folder);
    if (!c.name) {
      ASSERT_FALSE(loaded) << c.instance;
      EXPECT_EQ(loaded.error(), "That modpack is no longer available.");
      continue;
    }
    ASSERT_TRUE(loaded) << c.instance;
    EXPECT_EQ(loaded->summary.id, "local:" + folder);
    EXPECT_EQ(loaded->summary.name, *c.name);
    EXPECT_EQ(loaded->summary.game_version, c.game_version) << c.instance;
    EXPECT_EQ(loaded->summary.loader, c.loader);
    EXPECT_TRUE(loaded->summary.local);
    EXPECT_EQ(loaded->folder, own() / "instances" / folder);
  }
}

// Each folder but "exact" has a single defect. One bad entry must not fail the listing or hide the
// good one beside it.
TEST_F(StoreTest, DamagedInstanceFilesHideTheModpack) {
  // The padding alone is 65,536 bytes, so with the JSON around it the file is over the limit
  // although it would parse.
  add_modpack(own(), "big", "{\"name\":\"A\",\"pad\":\"" + std::string(65'536, ' ') + "\"}");
  // Trailing spaces fill the file to exactly 65,536 bytes, the largest size still read. The parser
  // accepts them as white space, so only the size is tested.
  add_modpack(own(), "exact", [] {
    std::string text = "{\"name\":\"Exact\"}";
    text.resize(65'536, ' ');
    return text;
  }());
  add_modpack(own(), "null-name", R"({"name":null})");
  add_modpack(own(), "comma", R"({"name":"A",})");
  fs::create_directories(own() / "instances" / "no-file");
  // Here a folder bears the name of the metadata file.
  fs::create_directories(own() / "instances" / "dir-file" / "orvel-instance.json");
  // This makes the folder with an empty file, which is then swapped for a link. The link's target
  // holds valid metadata, so only the link itself can be the reason for the refusal.
  add_modpack(own(), "linked-file", "");
  fs::remove(own() / "instances" / "linked-file" / "orvel-instance.json");
  write_file(scratch() / "elsewhere.json", R"({"name":"Linked"})");
  fs::create_symlink(scratch() / "elsewhere.json",
                     own() / "instances" / "linked-file" / "orvel-instance.json");
  fs::create_directories(own() / "instances" / "fifo");
  // A plain open of a FIFO for reading waits for a writer, and none ever comes here. A loader that
  // opened it that way would hang the test.
  ASSERT_EQ(::mkfifo((own() / "instances" / "fifo" / "orvel-instance.json").c_str(), 0644), 0);

  auto list = list_modpacks(roots());
  ASSERT_TRUE(list);
  EXPECT_EQ(names_of(*list), std::vector<std::string>{"Exact"});
  for (const char* id : {"local:big", "local:null-name", "local:no-file", "local:fifo",
                         "local:linked-file", "local:dir-file"}) {
    auto loaded = load_modpack(own(), sibling(), id);
    ASSERT_FALSE(loaded) << id;
    EXPECT_EQ(loaded.error(), "That modpack is no longer available.") << id;
  }
}

// The steps build on each other, so their order matters: first a linked modpack folder, then a
// linked sibling root, then a linked own "instances". A link gives the "folder is unavailable"
// error, unlike a missing modpack, which is "no longer available".
TEST_F(StoreTest, LinksAreRefusedAtEveryLevel) {
  add_named(own(), "real", "Real");
  fs::create_directory_symlink(own() / "instances" / "real", own() / "instances" / "linked");
  auto listed = list_modpacks(roots());
  ASSERT_TRUE(listed);
  EXPECT_EQ(names_of(*listed), std::vector<std::string>{"Real"});
  auto loaded = load_modpack(own(), sibling(), "local:linked");
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "The Minecraft modpack folder is unavailable.");

  // A linked sibling root: its modpacks are missing, the own ones are still listed.
  add_named(scratch() / "other", "theirs", "Theirs");
  // The link can be made only while nothing exists at the sibling path, so no earlier step may
  // write there.
  fs::create_directory_symlink(scratch() / "other", sibling());
  listed = list_modpacks(roots());
  ASSERT_TRUE(listed);
  EXPECT_EQ(names_of(*listed), std::vector<std::string>{"Real"});
  loaded = load_modpack(own(), sibling(), "existing:theirs");
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "The Minecraft modpack folder is unavailable.");

  // A linked own "instances" fails the list; a file in its place too.
  fs::rename(own() / "instances", own() / "moved");
  // The moved folder is still reachable through the link with "real" inside it, so the failures
  // below come from the link and not from missing data.
  fs::create_directory_symlink(own() / "moved", own() / "instances");
  listed = list_modpacks(roots());
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(), "The Minecraft modpack folder is unavailable.");
  loaded = load_modpack(own(), sibling(), "local:real");
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "The Minecraft modpack folder is unavailable.");
  // This removes the link only; the moved folder stays, and the name is free for the file written
  // next.
  fs::remove(own() / "instances");
  write_file(own() / "instances", "not a folder");
  EXPECT_FALSE(list_modpacks(roots()));
  EXPECT_EQ(plain_directory_exists(own() / "instances").error(),
            "The Minecraft modpack folder is unavailable.");
  // A missing path is a plain false and not an error, which sets it apart from an entry of the
  // wrong kind.
  EXPECT_EQ(plain_directory_exists(own() / "missing"), false);
  EXPECT_EQ(plain_directory_exists(own()), true);
}

// Neither root exists at first. That counts as having no modpacks, so listings succeed with
// nothing in them and only a load by id fails.
TEST_F(StoreTest, MissingRootsListEmptyAndMissingLevelsMeanGone) {
  auto listed = list_modpacks(roots());
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());
  auto trashed = list_trashed_modpacks(roots());
  ASSERT_TRUE(trashed);
  EXPECT_TRUE(trashed->empty());
  for (const char* id : {"local:x", "existing:x"}) {
    auto loaded = load_modpack(own(), sibling(), id);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), "That modpack is no longer available.");
  }
  // A linked own root fails the list.
  fs::create_directories(scratch() / "elsewhere");
  // This works only if the listings and loads above created nothing at the own root.
  fs::create_directory_symlink(scratch() / "elsewhere", own());
  listed = list_modpacks(roots());
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(), "The Minecraft modpack folder is unavailable.");
}

// In the main listing "Aardvark" comes last although it sorts first by name, because it lives in
// the sibling root. The trash mixes both roots and sorts by name alone.
TEST_F(StoreTest, ListsOwnFirstThenByLowercaseNameAndTrashInterleaves) {
  add_named(own(), "b", "Beta");
  add_named(own(), "a", "alpha");
  add_named(sibling(), "z", "Aardvark");
  // The twins are added in reverse, and the check on index 3 below expects "same-1" first, so
  // equal names still have a fixed order.
  add_named(own(), "same-2", "Twin");
  add_named(own(), "same-1", "Twin");
  // Lowercased, the name begins with "i" and falls between "beta" and "twin". Compared by its raw
  // first byte, 0xC4, it would come after "Twin".
  add_named(own(), "dotted", "\xC4\xB0stanbul");  // İ lowercases to i + U+0307
  auto listed = list_modpacks(roots());
  ASSERT_TRUE(listed);
  EXPECT_EQ(names_of(*listed), (std::vector<std::string>{"alpha", "Beta", "\xC4\xB0stanbul", "Twin",
                                                         "Twin", "Aardvark"}));
  EXPECT_EQ((*listed)[3].id, "local:same-1");
  EXPECT_EQ((*listed)[5].id, "existing:z");
  EXPECT_FALSE((*listed)[5].local);

  // The last argument puts the folder into the trash area of its root instead of "instances".
  add_named(own(), "tb", "Beta", "modpack-trash");
  add_named(own(), "ta", "alpha", "modpack-trash");
  add_named(sibling(), "tz", "Aardvark", "modpack-trash");
  auto trashed = list_trashed_modpacks(roots());
  ASSERT_TRUE(trashed);
  EXPECT_EQ(names_of(*trashed), (std::vector<std::string>{"Aardvark", "alpha", "Beta"}));
}

// This one folder name is listed without a metadata file, with built-in name, game version and
// loader, as long as it has a "mods" folder.
TEST_F(StoreTest, LegacyFolderOnlyInTheSiblingRootWithMods) {
  fs::create_directories(sibling() / "instances" / "orvel-1-20-1" / "mods");
  // The same layout in the own root must add nothing, which is why exactly one entry is expected.
  fs::create_directories(own() / "instances" / "orvel-1-20-1" / "mods");
  auto listed = list_modpacks(roots());
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].id, "existing:orvel-1-20-1");
  EXPECT_EQ((*listed)[0].name, "Orvel 1.20.1");
  EXPECT_EQ((*listed)[0].game_version, "1.20.1");
  EXPECT_EQ((*listed)[0].loader, "Fabric");
  EXPECT_FALSE((*listed)[0].local);

  // A file that parses is used as it is, even in the legacy folder.
  write_file(sibling() / "instances" / "orvel-1-20-1" / "orvel-instance.json",
             R"({"name":"Mine"})");
  listed = list_modpacks(roots());
  ASSERT_TRUE(listed);
  EXPECT_EQ((*listed)[0].name, "Mine");
  // With the file gone the built-in entry would come back, so "mods" is removed as well. The empty
  // list then shows that the folder name alone is not enough.
  fs::remove(sibling() / "instances" / "orvel-1-20-1" / "orvel-instance.json");
  fs::remove(sibling() / "instances" / "orvel-1-20-1" / "mods");
  listed = list_modpacks(roots());
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());
}

// The limit counts folder entries looked at and not modpacks found: only two of the 3,000 folders
// hold metadata, yet one of them is missed.
TEST_F(StoreTest, AnAreaIsListedOnlyUpToItsFirst2048Entries) {
  fs::create_directories(own() / "instances");
  for (int i = 0; i < 3000; ++i) {
    fs::create_directory(own() / "instances" / ("p" + std::to_string(i)));
  }
  // The file-system order decides which 2,048 are looked at.
  std::vector<std::string> order;
  // The order is read once all folders exist. The files written later go inside the subfolders and
  // add no entries here, so the listing should meet the same order.
  for (const auto& entry : fs::directory_iterator(own() / "instances")) {
    order.push_back(entry.path().filename().string());
  }
  // Position 100 lies well within the first 2,048 entries and position 2,500 well past them.
  const std::string inside = order[100];
  const std::string outside = order[2500];
  write_file(own() / "instances" / inside / "orvel-instance.json", instance_json("Inside"));
  write_file(own() / "instances" / outside / "orvel-instance.json", instance_json("Outside"));
  auto listed = list_modpacks_in(own(), own(), true, Area::instances);
  ASSERT_TRUE(listed);
  EXPECT_EQ(names_of(*listed), std::vector<std::string>{"Inside"});
  // A load goes straight to the named folder without scanning, so the limit does not apply to it.
  EXPECT_TRUE(load_modpack(own(), sibling(), "local:" + outside));
}

// Each step adds an entry that must not count and leaves the earlier ones in place: an empty file,
// a folder, a file that is too large and a dangling link. A later true can then come only from the
// entry just written.
TEST_F(StoreTest, HasImageLooksAtMetadataOnly) {
  const fs::path folder = add_named(own(), "pic", "Pic");
  // Loads again on each call, so each check sees the disk as it is at that moment.
  auto has_image = [&] { return load_modpack(own(), sibling(), "local:pic")->summary.has_image; };
  EXPECT_FALSE(has_image());
  write_file(folder / ".orvel-icon.png", "");
  EXPECT_FALSE(has_image());
  fs::create_directories(folder / ".orvel-icon.jpg");
  EXPECT_FALSE(has_image());
  // 9,000,000 bytes is over the limit of 8,388,608, which is tested exactly at the end.
  write_file(folder / ".orvel-icon.jpeg", std::string(9'000'000, 'x'));
  EXPECT_FALSE(has_image());
  fs::create_symlink(scratch() / "nowhere", folder / ".orvel-icon.webp");
  EXPECT_FALSE(has_image());
  // Any content counts: only the size is looked at.
  write_file(modpack_art_path(own(), "local:pic"), "x");
  EXPECT_TRUE(has_image());
  // The colon of the id becomes an underscore in the file name. Pictures of sibling modpacks are
  // kept under the own root too, and the prefix keeps both kinds apart.
  EXPECT_EQ(modpack_art_path(own(), "existing:a"), own() / "modpack-art" / "existing_a.jpg");
  // The stored picture has to go first, or it would hide whether the icon of exactly the largest
  // size counts.
  fs::remove(modpack_art_path(own(), "local:pic"));
  write_file(folder / ".orvel-icon.jpeg", std::string(8'388'608, 'x'));
  EXPECT_TRUE(has_image());
}

// A listing looks at the stored pictures once for all its modpacks; each must still come out as
// a lone load sees it.
TEST_F(StoreTest, AListingSeesEachPictureAsALoadDoes) {
  struct Case {
    const char* folder;
    bool local;
    // Gets the modpack's folder and the path of its stored picture, and creates whatever the case
    // needs at either place.
    std::function<void(const fs::path& folder, const fs::path& art)> lay_out;
    bool has_image;
    // The expected value once the art folder has been replaced by a link: stored pictures stop
    // counting, icons in the modpack's own folder still do.
    bool has_image_without_art_folder;
  };
  // A valid picture for the "linked" case to point at, so that only the link can make it fail.
  const fs::path real = scratch() / "real.jpg";
  write_file(real, "x");
  const Case cases[] = {
      {"plain", true, [](const fs::path&, const fs::path&) {}, false, false},
      {"stored", true, [](const fs::path&, const fs::path& art) { write_file(art, "x"); }, true,
       false},
      {"sibling", false, [](const fs::path&, const fs::path& art) { write_file(art, "x"); }, true,
       false},
      {"empty", true, [](const fs::path&, const fs::path& art) { write_file(art, ""); }, false,
       false},
      {"folder", true, [](const fs::path&, const fs::path& art) { fs::create_directories(art); },
       false, false},
      {"linked", true, [&](const fs::path&, const fs::path& art) { fs::create_symlink(real, art); },
       false, false},
      {"icon", false,
       [](const fs::path& folder, const fs::path&) {
         write_file(folder / ".orvel-icon.webp", "x");
       },
       true, true},
      {"both", true,
       [](const fs::path& folder, const fs::path& art) {
         write_file(art, "x");
         write_file(folder / ".orvel-icon.png", "x");
       },
       true, true},
      {"iconfolder", true,
       [](const fs::path& folder, const fs::path&) {
         fs::create_directories(folder / ".orvel-icon.png");
       },
       false, false},
  };
  // Needed before the cases are laid out, since creating a link does not create its parent folder.
  fs::create_directories(own() / "modpack-art");
  for (const auto& c : cases) {
    const fs::path folder = add_named(c.local ? own() : sibling(), c.folder, c.folder);
    const std::string id = std::string(c.local ? "local:" : "existing:") + c.folder;
    c.lay_out(folder, modpack_art_path(own(), id));
  }
  // Compares both ways of reading with the same expected value, modpack by modpack. A failed
  // ASSERT in here leaves only this lambda, so the test itself goes on.
  auto check = [&](bool art_folder_usable) {
    auto listed = list_modpacks(roots());
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), std::size(cases));
    for (const auto& c : cases) {
      const std::string id = std::string(c.local ? "local:" : "existing:") + c.folder;
      const bool expected = art_folder_usable ? c.has_image : c.has_image_without_art_folder;
      auto found = std::find_if(listed->begin(), listed->end(),
                                [&](const ModpackSummary& s) { return s.id == id; });
      ASSERT_NE(found, listed->end()) << id;
      EXPECT_EQ(found->has_image, expected) << id << " listed";
      EXPECT_EQ(load_modpack(own(), sibling(), id)->summary.has_image, expected) << id;
    }
  };
  check(true);
  // The pictures stay readable through the link, so the second check shows that the link itself
  // rules them out.
  fs::rename(own() / "modpack-art", scratch() / "art");
  fs::create_directory_symlink(scratch() / "art", own() / "modpack-art");
  check(false);
}

// Neither the modpack folder nor any picture exists here: the result is a list of paths to try,
// not of files found. The stored picture comes first when it is there at all.
TEST_F(StoreTest, PictureCandidatesDropTheStoredPictureWithoutAPlainArtFolder) {
  const fs::path folder = own() / "instances" / "p";
  auto candidates = modpack_picture_candidates(own(), folder, "local:p");
  ASSERT_EQ(candidates.size(), 4u);
  EXPECT_EQ(candidates[0], folder / ".orvel-icon.png");
  EXPECT_EQ(candidates[3], folder / ".orvel-icon.webp");
  fs::create_directories(scratch() / "art");
  // The own root has to exist before a link can be placed in it.
  fs::create_directories(own());
  fs::create_directory_symlink(scratch() / "art", own() / "modpack-art");
  EXPECT_EQ(modpack_picture_candidates(own(), folder, "local:p").size(), 4u);
  fs::remove(own() / "modpack-art");
  fs::create_directories(own() / "modpack-art");
  candidates = modpack_picture_candidates(own(), folder, "local:p");
  ASSERT_EQ(candidates.size(), 5u);
  EXPECT_EQ(candidates[0], own() / "modpack-art" / "local_p.jpg");
  EXPECT_EQ(candidates[1], folder / ".orvel-icon.png");
}

// A typed name is judged more strictly than one read from a file: a control character or too many
// characters is refused here, where a summary drops or cuts them.
TEST(ModpackNameTest, TrimsAndCountsCharacters) {
  EXPECT_EQ(validate_modpack_name("  My pack \u3000").value(), "My pack");
  EXPECT_EQ(validate_modpack_name(std::string(64, 'a')).value(), std::string(64, 'a'));
  std::string wide;
  // Each "é" takes two bytes, so the 64 characters make 128 bytes and pass only if characters are
  // counted.
  for (int i = 0; i < 64; ++i) wide += "\xC3\xA9";
  EXPECT_TRUE(validate_modpack_name(wide));
  // The last literal is split because "b" is a hex digit and would otherwise be read as part of
  // the escape before it.
  for (const std::string& bad : std::vector<std::string>{std::string(65, 'a'), std::string(""),
                                                         std::string("   "), std::string("a\nb"),
                                                         std::string("a\xC2\x85"
                                                                     "b")}) {
    auto result = validate_modpack_name(bad);
    ASSERT_FALSE(result) << bad;
    EXPECT_EQ(result.error(), "Enter a name between 1 and 64 characters.");
  }
}

TEST_F(StoreTest, CollectOtherModpacksDropsTheSourceAndWhatCannotLoad) {
  add_named(own(), "a", "A");
  add_named(own(), "b", "B");
  add_named(sibling(), "c", "C");
  auto listed = list_modpacks(roots());
  ASSERT_TRUE(listed);
  // Removed after the listing was taken, so the list still names "b" although it can no longer be
  // loaded. With "a" left out as the source, only "c" remains.
  fs::remove_all(own() / "instances" / "b");
  auto others = collect_other_modpacks(*listed, own(), sibling(), "local:a");
  ASSERT_EQ(others.size(), 1u);
  EXPECT_EQ(others[0].summary.id, "existing:c");
  EXPECT_EQ(others[0].folder, sibling() / "instances" / "c");
  EXPECT_EQ(others[0].root, sibling());
  EXPECT_EQ(others[0].folder_name, "c");
}

}  // namespace
}  // namespace orvel::modpacks
