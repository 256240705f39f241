/*
 * Checks where the files of an unpacked package land in a staged profile folder, and how slugs,
 * profile ids and single file copies are handled. The package tests write files into an extraction
 * folder, run install_package_into_profile on it and compare the resulting tree with a map, so a
 * stray file fails them just like a missing one. The staged profile and the copy counter belong to
 * a Layout object and carry over from one lay() to the next, which is how a later package meets
 * the files of an earlier one. The remaining tests call the path and copy functions directly,
 * without a Layout.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "lethal_company/profile_layout.hpp"
#include "support/data_roots_test.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace orvel::lethal_company {
namespace {

namespace fs = std::filesystem;
using orvel::testing::read_file;
using orvel::testing::TempDir;
using orvel::testing::write_file;

ResolvedPackage package(std::string owner, std::string name) {
  ResolvedPackage p;
  p.owner = std::move(owner);
  p.name = std::move(name);
  // Built from the fields, because the parameters have already been moved from. package("Owner",
  // "Mod") gives "Owner-Mod", the folder name expected below plugins, patchers and monomod.
  p.full_name = p.owner + "-" + p.name;
  p.version.version_number = "1.0.0";
  return p;
}

// Every file below `root` with its content, paths written with "/".
std::map<std::string, std::string> tree_of(const fs::path& root) {
  std::map<std::string, std::string> out;
  // This form of the iterator throws when `root` is missing, so the profile folder has to exist
  // even for a test that expects an empty tree.
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // Folders add no entry of their own, so an empty folder does not show up in a comparison.
    if (entry.is_regular_file()) {
      out[fs::relative(entry.path(), root).generic_string()] = read_file(entry.path());
    }
  }
  return out;
}

// An empty profile in a temporary folder, ready to take packages. Members are initialised in the
// order they are declared, so `dir` must stay before `profile`, and `profile` before `staged`. The
// folder itself is created in the constructor body, after `staged` was given its path.
struct Layout {
  TempDir dir;
  fs::path profile = dir.path() / "profile";
  StagedProfile staged{profile};
  std::uint64_t counter = 0;
  int packages = 0;

  Layout() { fs::create_directories(profile); }
  // Writes the files into a fresh extraction folder and lays them as `p`.
  orvel::expected<void, std::string> lay(const ResolvedPackage& p,
                                         const std::map<std::string, std::string>& files) {
    // The number goes up with each call (package-0, package-1), so files of an earlier package are
    // not laid a second time with the next one.
    const fs::path extracted = dir.path() / ("package-" + std::to_string(packages++));
    fs::create_directories(extracted);
    for (const auto& [name, content] : files) write_file(extracted / name, content);
    return install_package_into_profile(extracted, staged, p, game_row(Game::lethal_company),
                                        counter);
  }
};

TEST(ProfileLayout, EachPathOfAPackageLandsWhereTheRuleTableSays) {
  // A known folder such as plugins or patchers gives way to the package's own folder, and what
  // lies below it is kept: plugins/Mod/Mod.dll becomes Owner-Mod/Mod/Mod.dll. Config files get no
  // package folder, so packages share them. Unknown folders are dropped, which leaves Util.dll of
  // lib/x/Util.dll. A name ending in .mm.dll goes to monomod. "config" and "BepInEx" as plain
  // files are not taken for the folders of that name.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"Mod.dll", "BepInEx/plugins/Owner-Mod/Mod.dll"},
      {"plugins/Mod/Mod.dll", "BepInEx/plugins/Owner-Mod/Mod/Mod.dll"},
      {"BepInEx/plugins/Mod2.dll", "BepInEx/plugins/Owner-Mod/Mod2.dll"},
      {"patchers/Fix.dll", "BepInEx/patchers/Owner-Mod/Fix.dll"},
      {"config/Owner.Mod.cfg", "BepInEx/config/Owner.Mod.cfg"},
      {"BepInEx/config/sub/a.cfg", "BepInEx/config/sub/a.cfg"},
      {"Assembly-CSharp.Mod.mm.dll", "BepInEx/monomod/Owner-Mod/Assembly-CSharp.Mod.mm.dll"},
      {"lib/x/Util.dll", "BepInEx/plugins/Owner-Mod/Util.dll"},
      {"config", "BepInEx/plugins/Owner-Mod/config"},
      {"docs/README.md", "BepInEx/plugins/Owner-Mod/README.md"},
      {"BepInEx/BepInEx/x.dll", "BepInEx/plugins/Owner-Mod/x.dll"},
      {"BepInEx", "BepInEx/plugins/Owner-Mod/BepInEx"},
      {"sub/manifest.json", "BepInEx/plugins/Owner-Mod/manifest.json"},
  };
  for (const auto& [source, destination] : rows) {
    // A new profile for each row, so the tree must hold exactly one file and the counter must be
    // 1.
    Layout layout;
    ASSERT_TRUE(layout.lay(package("Owner", "Mod"), {{source, "x"}})) << source;
    EXPECT_EQ(tree_of(layout.profile), (std::map<std::string, std::string>{{destination, "x"}}))
        << source;
    EXPECT_EQ(layout.counter, 1u) << source;
  }
  // Package metadata at the top of the archive is left out whatever its case, and a package with
  // nothing else still installs without error. The sub/manifest.json row above shows that the same
  // name deeper down is kept.
  Layout skipped;
  ASSERT_TRUE(skipped.lay(package("Owner", "Mod"), {{"manifest.json", "{}"},
                                                    {"icon.png", "i"},
                                                    {"README.md", "r"},
                                                    {"CHANGELOG.md", "c"},
                                                    {"MANIFEST.JSON", "m"}}));
  EXPECT_TRUE(tree_of(skipped.profile).empty());
  EXPECT_EQ(skipped.counter, 0u);
}

TEST(ProfileLayout, NamesDifferingOnlyInCaseMergeIntoTheFirstSpelling) {
  Layout layout;
  // "Plugins/" and "plugins/" in one package, then again in another.
  ASSERT_TRUE(
      layout.lay(package("Owner", "Mod"), {{"Plugins/A.dll", "a"}, {"plugins/B.dll", "b"}}));
  ASSERT_TRUE(
      layout.lay(package("Owner", "Other"), {{"plugins/C.dll", "c"}, {"Config/Shared.cfg", "1"}}));
  ASSERT_TRUE(layout.lay(package("Third", "Mod"), {{"config/shared.cfg", "2"}}));
  // "Plugins" keeps the spelling of the first package for all later ones, while "Config" is laid
  // as "config". Shared.cfg keeps its first name but holds the content of the package laid last.
  EXPECT_EQ(tree_of(layout.profile), (std::map<std::string, std::string>{
                                         {"BepInEx/Plugins/Owner-Mod/A.dll", "a"},
                                         {"BepInEx/Plugins/Owner-Mod/B.dll", "b"},
                                         {"BepInEx/Plugins/Owner-Other/C.dll", "c"},
                                         {"BepInEx/config/Shared.cfg", "2"},
                                     }));
  // Copies are counted, not distinct files: the replaced config counts twice.
  EXPECT_EQ(layout.counter, 5u);
}

TEST(ProfileLayout, TheRuntimePackGoesToTheRootAndNothingFromOutsideItsFolder) {
  Layout layout;
  // The pack is recognised although owner and name are in lower case here. Its BepInExPack folder
  // is stripped, so winhttp.dll lands at the top of the profile, and the files beside that folder
  // are dropped.
  ASSERT_TRUE(layout.lay(package("bepinex", "bepinexpack"),
                         {{"BepInExPack/winhttp.dll", "w"},
                          {"BepInExPack/BepInEx/core/BepInEx.Preloader.dll", "p"},
                          {"manifest.json", "{}"},
                          {"README.md", "r"}}));
  EXPECT_EQ(tree_of(layout.profile),
            (std::map<std::string, std::string>{{"winhttp.dll", "w"},
                                                {"BepInEx/core/BepInEx.Preloader.dll", "p"}}));
  // The lookup takes the path in parts and ignores case: CORE finds the folder laid as core.
  ASSERT_TRUE(layout.staged.find({"bepinex", "CORE", "bepinex.preloader.dll"}));

  // Named like the pack but without its folder: laid like any other package.
  Layout general;
  ASSERT_TRUE(general.lay(package("BepInEx", "BepInExPack"), {{"winhttp.dll", "w"}}));
  EXPECT_EQ(tree_of(general.profile),
            (std::map<std::string, std::string>{
                {"BepInEx/plugins/BepInEx-BepInExPack/winhttp.dll", "w"}}));
}

TEST(ProfileLayout, AFileWhereAFolderMustGoFailsWithTheDestination) {
  Layout layout;
  ASSERT_TRUE(layout.lay(package("Owner", "Mod"), {{"config/a", "file"}}));
  auto failed = layout.lay(package("Owner", "Other"), {{"config/A/b.cfg", "x"}});
  ASSERT_FALSE(failed);
  // The message names the folder "a" although the package said "A", since the path is merged with
  // the existing spelling before the copy is tried. Error 20 is ENOTDIR on Linux.
  EXPECT_EQ(failed.error(), "Could not install " +
                                (layout.profile / "BepInEx/config/a/b.cfg").string() +
                                ": Not a directory (os error 20)");
}

TEST(ProfileLayout, SlugsAndProfileIds) {
  EXPECT_EQ(slugify("Owner-Name"), "Owner-Name");
  EXPECT_EQ(slugify("Own er-Na/me"), "Own_er-Na_me");
  // Replacement goes by character, not by byte: each of the two letters here takes two bytes in
  // UTF-8 and becomes a single underscore.
  EXPECT_EQ(slugify("\xC3\x9Cn\xC3\xAF-X"), "_n_-X");
  EXPECT_EQ(slugify("a.b_c"), "a.b_c");

  // An id has 1 to 80 characters, taken from ASCII letters, digits, "-" and "_". Dots are refused,
  // unlike in slugs, so ".." cannot lead out of the profiles folder.
  for (const std::string& id : std::vector<std::string>{"a", "A-b_9", std::string(80, 'x')}) {
    EXPECT_TRUE(is_valid_profile_id(id)) << id;
  }
  for (const std::string& id :
       std::vector<std::string>{"", std::string(81, 'x'), "a.b", "a b", "\xC3\xA9", "a/b", ".."}) {
    EXPECT_FALSE(is_valid_profile_id(id)) << id;
    // profile_dir makes the same check itself and returns an error instead of a path.
    auto dir = profile_dir(game_row(Game::lethal_company), id);
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error(), "The modpack ID is invalid.");
  }
}

class ProfileDir : public orvel::testing::DataRootsTest {};

TEST_F(ProfileDir, LiesUnderTheGamesProfilesFolder) {
  auto dir = profile_dir(game_row(Game::content_warning), "abc");
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, own() / "content-warning" / "profiles" / "abc");
  // Asking for the path does not create the folder.
  EXPECT_FALSE(fs::exists(*dir));
}

TEST(InstallStagedFile, CopiesRegularFilesAndNeverWaitsOnAFifo) {
  TempDir dir;
  write_file(dir.path() / "src.cfg", "user");
  write_file(dir.path() / "out/dst.cfg", "package default");
  std::uint64_t counter = 0;
  // The destination already exists and is replaced; the next copy goes to a folder that does not
  // exist yet, which is created on the way.
  ASSERT_TRUE(install_staged_file(dir.path() / "src.cfg", dir.path() / "out/dst.cfg", counter));
  EXPECT_EQ(read_file(dir.path() / "out/dst.cfg"), "user");
  ASSERT_TRUE(install_staged_file(dir.path() / "src.cfg", dir.path() / "new/deep/x.cfg", counter));
  EXPECT_EQ(counter, 2u);

  // Opening a fifo for reading normally waits until someone writes to it, and nobody does here, so
  // a plain open would hang the test. The expected answer is EINVAL at once.
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0644), 0);
  auto fifo = install_staged_file(dir.path() / "fifo", dir.path() / "out/f.cfg", counter);
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error(), "Could not install " + (dir.path() / "out/f.cfg").string() +
                              ": Invalid argument (os error 22)");
  fs::create_directory(dir.path() / "folder");
  auto folder = install_staged_file(dir.path() / "folder", dir.path() / "out/g.cfg", counter);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "Could not install " + (dir.path() / "out/g.cfg").string() +
                                ": Is a directory (os error 21)");
  // Still the two good copies: a failed one is not counted.
  EXPECT_EQ(counter, 2u);
}

}  // namespace
}  // namespace orvel::lethal_company
