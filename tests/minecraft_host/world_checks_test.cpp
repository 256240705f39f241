// The world checks and the server's copy of the client's mods, over real folders, real jars and
// a Java process that holds a world's "session.lock" the way the game does.
#include "minecraft_host/world_checks.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "fakes/game_files_zip.hpp"
#include "fakes/main_road_fixture.hpp"
#include "minecraft_host/lock_holder.hpp"
#include "platform/process.hpp"
#include "support/temp_dir.hpp"

namespace orvel::minecraft_host {
namespace {

namespace fs = std::filesystem;

// An ofstream does not create folders, so the parents are made first. An existing file is
// replaced.
void write(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// The smallest folder the world checks accept: a real folder directly below "saves" that holds a
// regular level.dat. Its content does not have to be real level data.
fs::path make_world(const fs::path& modpack, const std::string& name) {
  const fs::path world = modpack / "saves" / name;
  write(world / "level.dat", "level");
  return world;
}

TEST(WorldNames, TheNameRulesDecideBeforeAnyFolderIsLookedAt) {
  struct Case {
    std::string name;
    bool valid;
  };
  // Spaces are allowed at the start but not at the end. The bytes C2 85 are the UTF-8 form of
  // U+0085, a control character outside ASCII, refused like the tab. The length limit lies between
  // 180 and 181.
  const std::vector<Case> cases = {
      {"New World", true},
      {" leading space", true},
      {"Wörld ✓", true},
      {"-dash", false},
      {".hidden", false},
      {"trailing ", false},
      {"trailing.", false},
      {"a/b", false},
      {"a:b", false},
      {"a\\b", false},
      {"a\"b", false},
      {"", false},
      {"   ", false},
      {"tab\tname", false},
      {"c1\xc2\x85", false},
      {std::string(180, 'w'), true},
      {std::string(181, 'w'), false},
  };
  // The folder has no "saves" in it, so a valid name would be answered with kWorldGone. Getting
  // kInvalidWorld instead shows that the name was judged first.
  orvel::testing::TempDir dir;
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_world_name(c.name), c.valid) << "'" << c.name << "'";
    if (!c.valid) {
      EXPECT_EQ(validate_host_world(dir.path(), c.name).error(), kInvalidWorld) << c.name;
    }
  }
}

TEST(WorldFolders, LinksFilesAndMissingLevelsAreRefusedWithTheirOwnSentences) {
  orvel::testing::TempDir dir;
  const fs::path pack = dir.path() / "pack";
  EXPECT_EQ(validate_host_world(pack, "World").error(), kWorldGone);  // no "saves" at all

  const fs::path world = make_world(pack, "World");
  EXPECT_EQ(*validate_host_world(pack, "World"), world);
  EXPECT_EQ(validate_host_world(pack, "Other").error(), kWorldGone);

  // The link points at a world that has just been accepted, so only its being a link can be the
  // reason for the refusal.
  fs::create_directory_symlink(world, pack / "saves" / "Linked");
  EXPECT_EQ(validate_host_world(pack, "Linked").error(), kFolderUnavailable);
  write(pack / "saves" / "AFile", "x");
  EXPECT_EQ(validate_host_world(pack, "AFile").error(), kFolderUnavailable);
  fs::create_directories(pack / "saves" / "Empty");
  EXPECT_EQ(validate_host_world(pack, "Empty").error(), kWorldGone);
  // A level.dat that exists but is a folder counts as missing, and so does the link to a good
  // level.dat further down. Both get the sentence for a missing world, not the one for an unusable
  // folder.
  fs::create_directories(pack / "saves" / "FolderLevel" / "level.dat");
  EXPECT_EQ(validate_host_world(pack, "FolderLevel").error(), kWorldGone);
  make_world(pack, "LinkedLevel");
  fs::remove(pack / "saves" / "LinkedLevel" / "level.dat");
  fs::create_symlink(world / "level.dat", pack / "saves" / "LinkedLevel" / "level.dat");
  EXPECT_EQ(validate_host_world(pack, "LinkedLevel").error(), kWorldGone);

  // "saves" itself as a link to a real folder of worlds.
  const fs::path other = dir.path() / "other";
  make_world(other, "World");
  // The worlds below the link are real and valid, which shows that "saves" itself is checked and
  // not only the last folder of the path.
  fs::create_directories(other / "pack2");
  fs::create_directory_symlink(other / "saves", other / "pack2" / "saves");
  EXPECT_EQ(validate_host_world(other / "pack2", "World").error(), kFolderUnavailable);
}

TEST(WorldOpen, ALockTheGameHoldsRefusesAndItsReleaseLetsTheWorldThrough) {
  if (!fs::exists("/usr/bin/javac")) GTEST_SKIP() << "no JDK on this machine";
  orvel::testing::TempDir dir;
  const fs::path world = make_world(dir.path() / "pack", "World");
  EXPECT_TRUE(check_world_not_open(world));  // no lock file: not open
  {
    // The lock lasts as long as this object. The block ends it, so the next check looks at the
    // same file without a holder.
    LockHolder holder(dir.path(), world / "session.lock");
    EXPECT_EQ(check_world_not_open(world).error(), kWorldOpen);
  }
  EXPECT_TRUE(check_world_not_open(world));  // the file stays, unlocked
  EXPECT_TRUE(fs::exists(world / "session.lock"));

  // From here on the lock path is something other than a regular file. A folder and a link to an
  // existing file are refused with their own sentence, which keeps them apart from a world that is
  // open.
  fs::remove(world / "session.lock");
  fs::create_directory(world / "session.lock");
  EXPECT_EQ(check_world_not_open(world).error(), kLockNotRegular);
  fs::remove(world / "session.lock");
  write(dir.path() / "elsewhere.lock", "x");
  fs::create_symlink(dir.path() / "elsewhere.lock", world / "session.lock");
  EXPECT_EQ(check_world_not_open(world).error(), kLockNotRegular);
  fs::remove(world / "session.lock");
  fs::create_symlink(dir.path() / "missing.lock", world / "session.lock");
  EXPECT_TRUE(check_world_not_open(world));  // a dangling link reads as no lock at all
}

TEST(FabricLoader, TheClientVersionIdMustNameTheModpacksGameVersion) {
  struct Case {
    std::string id;
    std::string game;
    std::optional<std::string> loader;
  };
  // The loader version is what remains between the "fabric-loader-" prefix and "-" plus the game
  // version. With game 1.21, "fabric-loader-0.16.9-beta-1.21" leaves "0.16.9-beta", while an id
  // ending in "-1.21.1" does not match at all. An empty remainder or one with an underscore gives
  // nothing, and 79 characters pass where 80 do not.
  const std::vector<Case> cases = {
      {"fabric-loader-0.16.9-1.21.1", "1.21.1", "0.16.9"},
      {"fabric-loader-0.16.9-1.21.1", "1.21", std::nullopt},
      {"fabric-loader-0.16.9-beta-1.21", "1.21", "0.16.9-beta"},
      {"fabric-loader--1.21", "1.21", std::nullopt},
      {"fabric-loader-0.16_9-1.21", "1.21", std::nullopt},
      {"fabric-loader-" + std::string(79, '1') + "-1.21", "1.21", std::string(79, '1')},
      {"fabric-loader-" + std::string(80, '1') + "-1.21", "1.21", std::nullopt},
      {"1.21.1", "1.21.1", std::nullopt},
      {"quilt-loader-0.16.9-1.21.1", "1.21.1", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(client_fabric_loader_version(c.id, c.game), c.loader) << c.id;
}

TEST(WorldList, OnlyHostableWorldsSortedByTheirLowerCaseForms) {
  orvel::testing::TempDir dir;
  const fs::path pack = dir.path() / "pack";
  EXPECT_TRUE(list_host_worlds(pack)->empty());  // no "saves": nothing, no refusal
  // The hidden folder has a level.dat like the others, so it is the name rule that keeps it off
  // the list. The file and the folder without a level added below are dropped silently, which
  // leaves four.
  for (const char* name : {"beta", "Alpha", "gamma", "alpha", ".hidden"}) make_world(pack, name);
  write(pack / "saves" / "a-file", "x");
  fs::create_directories(pack / "saves" / "no level");
  const auto worlds = list_host_worlds(pack);
  ASSERT_TRUE(worlds);
  ASSERT_EQ(worlds->size(), 4u);
  EXPECT_EQ((*worlds)[2], "beta");
  EXPECT_EQ((*worlds)[3], "gamma");
  // Equal in lower case: both first, in the order the folder listed them.
  EXPECT_EQ(std::set<std::string>({(*worlds)[0], (*worlds)[1]}),
            std::set<std::string>({"Alpha", "alpha"}));

  fs::remove_all(pack / "saves");
  // More worlds than the list may hold. The list is cut at its limit and still succeeds.
  for (int i = 0; i < 300; ++i) make_world(pack, "w" + std::to_string(1000 + i));
  EXPECT_EQ(list_host_worlds(pack)->size(), kMaxListedWorlds);

  fs::remove_all(pack / "saves");
  // A "saves" that is a file is an error, unlike a missing one, which gives an empty list.
  write(pack / "saves", "a file");
  EXPECT_EQ(list_host_worlds(pack).error(), kFolderUnavailable);
}

}  // namespace
}  // namespace orvel::minecraft_host

namespace orvel::minecraft_host {
namespace {

namespace fs = std::filesystem;

void put(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// `entries` entries below `world`: folders of 1,000 files each.
void fill_world(const fs::path& world, int entries) {
  // The count includes the folders: each takes one entry and up to 999 files fill the rest of its
  // thousand. For 2,500 entries that makes two full folders and a third with 499 files, so the
  // total is met exactly.
  int made = 0;
  for (int folder = 0; made < entries; ++folder) {
    const fs::path sub = world / ("region" + std::to_string(folder));
    fs::create_directories(sub);
    ++made;
    for (int file = 0; file < 999 && made < entries; ++file, ++made) {
      std::ofstream(sub / std::to_string(file));
    }
  }
}

TEST(WorldWalk, TheEntryCeilingCountsFilesAndFoldersAtEveryDepth) {
  orvel::testing::TempDir dir;
  const fs::path world = dir.path() / "World";
  // Exactly at the ceiling the world still passes, so the single empty file added afterwards is
  // what tips it over.
  fill_world(world, static_cast<int>(kMaxWorldEntries));
  EXPECT_TRUE(scan_world_files(world));
  std::ofstream(world / "region0" / "one-more");
  EXPECT_EQ(scan_world_files(world).error(), kWorldUnsupported);
}

TEST(WorldWalk, ALinkAnywhereInsideRefusesTheWorld) {
  orvel::testing::TempDir dir;
  const fs::path world = dir.path() / "World";
  put(world / "level.dat", "x");
  put(world / "a" / "b" / "c" / "d" / "region.mca", "x");
  EXPECT_TRUE(scan_world_files(world));
  // The target does not exist, so the refusal is about the link itself and not about what it leads
  // to.
  fs::create_symlink(dir.path() / "outside", world / "a" / "b" / "c" / "d" / "link");
  EXPECT_EQ(scan_world_files(world).error(), kWorldUnsupported);
  fs::remove(world / "a" / "b" / "c" / "d" / "link");
  // This link leads back to a folder that contains the world, so a walk that followed it would
  // come round to the world again.
  fs::create_directory_symlink(dir.path(), world / "a" / "b" / "folder-link");
  EXPECT_EQ(scan_world_files(world).error(), kWorldUnsupported);
  EXPECT_EQ(scan_world_files(dir.path() / "missing").error(), kWorldFolderUnreadable);
}

// SetUp creates the session folder but not the "mods" folder inside it, because
// prepare_server_mods refuses a destination that already exists. The members are public because
// the case table further down changes the fixture through a reference.
class ServerMods : public ::testing::Test {
 public:
  fs::path mods() const { return pack_ / "mods"; }
  fs::path server() const { return dir_.path() / "session" / "mods"; }
  void SetUp() override { fs::create_directories(dir_.path() / "session"); }
  // Builds a jar whose only entry is fabric.mod.json with the given text. The text is not checked,
  // so broken metadata can be written the same way.
  void jar(const std::string& name, std::string_view metadata) {
    put(mods() / name, fakes::make_stored_zip({{"fabric.mod.json", std::string(metadata)}}));
  }
  std::set<std::string> copied() const {
    std::set<std::string> names;
    // The iterator throws when the folder is missing, so tests that expect no copy ask fs::exists
    // instead.
    for (const auto& entry : fs::directory_iterator(server())) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  orvel::testing::TempDir dir_;
  fs::path pack_ = dir_.path() / "pack";
};

TEST_F(ServerMods, ClientOnlyModsAreLeftOutAndEveryOtherJarIsCopiedByteForByte) {
  jar("client.jar", R"({"id":"a","environment":"client"})");
  jar("ClientCase.jar", R"({"id":"b","environment":"Client"})");
  jar("own-dash.jar", R"({"id":"orvel-client","environment":"*"})");
  jar("own-underscore.JAR", R"({"id":"orvel_client"})");
  jar("server.jar", R"({"id":"c","environment":"server"})");
  jar("array.jar", R"([{"environment":"client"}])");
  jar("number.jar", R"({"environment":1})");
  put(mods() / "plain.Jar", fakes::make_stored_zip({{"META-INF/MANIFEST.MF", "x"}}));
  // This text is not JSON, so reading it would end the whole copy with an error. That the copy
  // succeeds shows the file was passed over because of its name.
  jar("example.jar.disabled", "not even looked at");
  put(mods() / "notes.txt", "x");
  fs::create_directories(mods() / "folder");
  put(mods() / "folder" / "inner.jar", "never entered");

  const auto left_out = prepare_server_mods(pack_, server());
  ASSERT_TRUE(left_out) << left_out.error();
  // The three are client.jar and the two jars with the launcher's own ids, one of which names
  // every environment and the other none. "Client" with a capital, metadata that is an array, an
  // environment that is a number and a jar without metadata do not count as client-only, so those
  // jars are copied. Files that are not jars are not part of the number.
  EXPECT_EQ(*left_out, 3u);
  EXPECT_EQ(copied(), (std::set<std::string>{"ClientCase.jar", "server.jar", "array.jar",
                                             "number.jar", "plain.Jar"}));
  std::ifstream a(mods() / "plain.Jar", std::ios::binary),
      b(server() / "plain.Jar", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(a), {}),
            std::string(std::istreambuf_iterator<char>(b), {}));
}

TEST_F(ServerMods, EachBrokenModStopsTheCopyWithItsSentence) {
  // The fixed text around the value takes 9 bytes, 7 before it and 2 after, so the whole document
  // is exactly as long as the cap. The case one past it only adds a space, which is still valid
  // JSON, so nothing but the size can refuse it.
  const std::string at_cap = R"({"id":")" + std::string(kMaxFabricMetadataBytes - 9, 'x') + R"("})";
  ASSERT_EQ(at_cap.size(), kMaxFabricMetadataBytes);
  struct Case {
    std::string what;
    std::function<void(ServerMods&)> make;
    std::optional<std::string_view> sentence;  // none: succeeds
  };
  const std::vector<Case> cases = {
      {"metadata at the cap", [&](ServerMods& t) { t.jar("big.jar", at_cap); }, std::nullopt},
      {"metadata one byte past it", [&](ServerMods& t) { t.jar("big.jar", at_cap + " "); },
       kModMetadataOversized},
      {"metadata that is no JSON", [](ServerMods& t) { t.jar("bad.jar", "{nope"); },
       kModMetadataInvalid},
      {"a jar that is no zip", [](ServerMods& t) { put(t.mods() / "text.jar", "plain text"); },
       kModNotJar},
      {"a linked jar",
       [](ServerMods& t) {
         // The target is a proper zip outside the mods folder, so the refusal comes from the link
         // and not from the content.
         put(t.dir_.path() / "real.jar", fakes::make_stored_zip({{"a", "b"}}));
         fs::create_symlink(t.dir_.path() / "real.jar", t.mods() / "linked.jar");
       },
       kLinkedMod},
      {"a folder named like a jar",
       [](ServerMods& t) { fs::create_directories(t.mods() / "folder.jar"); }, kLinkedMod},
  };
  for (const auto& c : cases) {
    // Both folders are cleared for each case: a broken jar left behind would stop the next copy,
    // and so would a destination that already exists.
    fs::remove_all(mods());
    fs::remove_all(server());
    fs::create_directories(mods());
    c.make(*this);
    const auto result = prepare_server_mods(pack_, server());
    if (c.sentence) {
      // A result without an error is turned into the word "success", so an unexpected success
      // shows up as a readable mismatch and error() is not called on it.
      EXPECT_EQ(result ? std::string("success") : result.error(), *c.sentence) << c.what;
    } else {
      EXPECT_TRUE(result) << c.what << ": " << (result ? "" : result.error());
    }
  }
}

TEST_F(ServerMods, TheEntryCeilingCountsEveryEntryWhateverItIs) {
  fs::create_directories(mods());
  jar("one.jar", R"({"id":"x"})");
  // Counting from 1 leaves room for the jar: together they make exactly kMaxModEntries. Text files
  // are never copied but still use up the ceiling, so one more of them is enough for a refusal.
  for (int i = 1; i < static_cast<int>(kMaxModEntries); ++i) {
    std::ofstream(mods() / ("note" + std::to_string(i) + ".txt"));
  }
  EXPECT_EQ(*prepare_server_mods(pack_, server()), 0u);
  EXPECT_EQ(copied(), std::set<std::string>{"one.jar"});
  // The first copy created this folder. If it stayed, the next call could fail because of it and
  // not because of the count.
  fs::remove_all(server());
  std::ofstream(mods() / "one-too-many.txt");
  EXPECT_EQ(prepare_server_mods(pack_, server()).error(), kTooManyMods);
}

TEST_F(ServerMods, WithoutAModsFolderNothingIsCreatedAndAnUnusableOneIsRefused) {
  EXPECT_EQ(*prepare_server_mods(pack_, server()), 0u);
  EXPECT_FALSE(fs::exists(server()));
  fs::create_directories(dir_.path() / "elsewhere");
  // Creating a link does not create its parent folder, and up to here the modpack folder does not
  // exist.
  fs::create_directories(pack_);
  fs::create_directory_symlink(dir_.path() / "elsewhere", mods());
  EXPECT_EQ(prepare_server_mods(pack_, server()).error(), kFolderUnavailable);
  fs::remove(mods());
  fs::create_directories(mods());
  fs::create_directories(server());  // left by someone else: never merged into
  EXPECT_EQ(prepare_server_mods(pack_, server()).error(), kServerModsNotPrepared);
}

TEST_F(ServerMods, AVanillaServerGetsTheWorldChecksButNoMods) {
  const fs::path world = pack_ / "saves" / "World";
  put(world / "level.dat", "x");
  jar("server.jar", R"({"id":"c"})");
  // The last argument says whether mods are wanted. With false the result is 0 and no folder
  // appears, although there is a jar that would be copied.
  EXPECT_EQ(*prepare_world_and_server_mods(world, pack_, server(), false), 0u);
  EXPECT_FALSE(fs::exists(server()));
  fs::create_symlink(dir_.path(), world / "link");
  // Here mods are wanted, but the link makes the world unsupported. That no server folder exists
  // afterwards shows the world is checked before anything is copied.
  EXPECT_EQ(prepare_world_and_server_mods(world, pack_, server(), true).error(), kWorldUnsupported);
  EXPECT_FALSE(fs::exists(server()));
}

}  // namespace
}  // namespace orvel::minecraft_host
