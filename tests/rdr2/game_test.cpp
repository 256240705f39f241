/*
 * Checks how the game's installation is found among Steam's libraries and what is reported about
 * it. The tests build a fake Steam tree, let install_game fill a library with a complete
 * installation, change one thing, and compare the answer of find_rdr2_install. The library list
 * has to be written before that call, since it is what leads the search to the folders. Two kinds
 * of outcome are kept apart: a fault that makes the library unusable gives no game at all, while a
 * missing loader or an odd build number still gives a game with that detail blank or false.
 */
#include "rdr2/game.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "rdr2/workspace.hpp"
#include "support/steam_tree.hpp"

namespace orvel::rdr2 {
namespace {

namespace fs = std::filesystem;
using orvel::testing::FakeSteam;
using orvel::testing::rewritten_app_manifest;
using orvel::testing::rewritten_library_list;
using orvel::testing::write_file;

// Used both as the manifest's installdir and as the folder name, and the two must agree for the
// game to be found. It differs from the executables' base name, so a search that guessed the
// folder from that would fail.
constexpr const char* kInstallDir = "Red Dead Redemption 2";

// A complete installation in `library`, with the mod loader.
fs::path install_game(const fs::path& library, const std::string& build = "445470") {
  write_file(library / "steamapps/appmanifest_1174180.acf",
             rewritten_app_manifest("1174180", kInstallDir, build));
  fs::path game = library / "steamapps/common" / kInstallDir;
  write_file(game / "RDR2.exe", "MZ");
  write_file(game / "PlayRDR2.exe", "MZ");
  fs::create_directories(game / "lml");
  write_file(game / "vfs.asi", "MZ");
  return game;
}

TEST(Rdr2Game, TheFirstCompleteLibraryInPathOrderWinsOverTheRealLibraryList) {
  FakeSteam steam;
  fs::path later = steam.folder("b-library");
  fs::path earlier = steam.folder("a-library");
  fs::path incomplete = steam.folder("0-library");
  install_game(later, "1");
  install_game(earlier, "2");
  // Only the game folder exists here, without a manifest or executables. The name sorts before
  // "a-library", so the search meets this library first in path order and has to go on past it.
  fs::create_directories(incomplete / "steamapps/common" / kInstallDir);
  // The list names b-library before a-library, so taking the first listed installation would
  // answer build "1". Path order gives a-library and build "2".
  steam.write_library_list(rewritten_library_list(
      {steam.root().string(), later.string(), incomplete.string(), earlier.string()}));
  auto game = find_rdr2_install();
  ASSERT_TRUE(game);
  EXPECT_EQ(*game,
            (Rdr2Game{fs::canonical(earlier) / "steamapps/common" / kInstallDir, "2", true}));
  EXPECT_EQ(*rdr2_game_json(*game),
            "{\"root\":\"" + game->root.string() + "\",\"build\":\"2\",\"loaderFound\":true}");
}

TEST(Rdr2Game, ALibraryReachedThroughALinkGivesItsCanonicalRoot) {
  FakeSteam steam;
  fs::path real = steam.folder("real");
  install_game(real);
  fs::create_directory_symlink(real, steam.home() / "libraries/linked");
  // The trailing slash is part of the test: neither it nor the link's name may show up in the
  // root.
  steam.write_library_list(rewritten_library_list({(steam.home() / "libraries/linked/").string()}));
  auto game = find_rdr2_install();
  ASSERT_TRUE(game);
  EXPECT_EQ(game->root, fs::canonical(real) / "steamapps/common" / kInstallDir);
}

TEST(Rdr2Game, ALibraryThatFailsAnyStepIsPassedOver) {
  using Arrange = std::function<void(const fs::path& library, const fs::path& game)>;
  const auto manifest = [](const fs::path& library, const std::string& text) {
    write_file(library / "steamapps/appmanifest_1174180.acf", text);
  };
  // Moves the original aside and links to it from the old path. The content stays reachable and
  // complete, so being a link is the only thing that can make the library fail.
  const auto replace_with_link = [](const fs::path& path) {
    fs::path moved = path.string() + ".real";
    fs::rename(path, moved);
    if (fs::is_directory(moved)) {
      fs::create_directory_symlink(moved, path);
    } else {
      fs::create_symlink(moved, path);
    }
  };
  struct Case {
    const char* name;
    Arrange arrange;
  };
  const Case cases[] = {
      {"another app",
       [&](auto& l, auto&) { manifest(l, rewritten_app_manifest("242640", kInstallDir)); }},
      {"no appid line",
       [&](auto& l, auto&) {
         manifest(l, "\"AppState\"\n{\n\t\"installdir\"\t\t\"Red Dead Redemption 2\"\n}\n");
       }},
      {"backslash in installdir",
       [&](auto& l, auto&) {
         // After C++ escaping, the installdir text holds two dots and two backslashes before the
         // folder name.
         manifest(l, rewritten_app_manifest("1174180", "..\\\\Red Dead Redemption 2"));
       }},
      {"leading dot",
       [&](auto& l, auto&) { manifest(l, rewritten_app_manifest("1174180", ".rdr2")); }},
      {"trailing dot",
       [&](auto& l, auto&) { manifest(l, rewritten_app_manifest("1174180", "rdr2.")); }},
      {"device name",
       [&](auto& l, auto&) { manifest(l, rewritten_app_manifest("1174180", "NUL")); }},
      {"oversized manifest",
       [&](auto& l, auto&) {
         // A valid manifest comes first, and kAppManifestCap spaces after it push the size over
         // the cap whatever the manifest's own length. Reading just the capped part would find
         // good values, so the size itself must be refused.
         manifest(
             l, rewritten_app_manifest("1174180", kInstallDir) + std::string(kAppManifestCap, ' '));
       }},
      {"manifest not UTF-8",
       [&](auto& l, auto&) {
         // The byte 0xff cannot occur in UTF-8. It stands in an extra line, so the whole text has
         // to be checked and not just the values that are used.
         manifest(l, rewritten_app_manifest("1174180", kInstallDir) + "\"name\"\t\"\xff\"\n");
       }},
      {"manifest a link",
       [&](auto& l, auto&) { replace_with_link(l / "steamapps/appmanifest_1174180.acf"); }},
      {"steamapps a link", [&](auto& l, auto&) { replace_with_link(l / "steamapps"); }},
      {"common a link", [&](auto& l, auto&) { replace_with_link(l / "steamapps/common"); }},
      {"game folder a link", [&](auto&, auto& g) { replace_with_link(g); }},
      {"RDR2.exe a link", [&](auto&, auto& g) { replace_with_link(g / "RDR2.exe"); }},
      {"no PlayRDR2.exe", [&](auto&, auto& g) { fs::remove(g / "PlayRDR2.exe"); }},
      {"RDR2.exe a folder",
       [&](auto&, auto& g) {
         fs::remove(g / "RDR2.exe");
         fs::create_directories(g / "RDR2.exe");
       }},
      {"lml a file",
       [&](auto&, auto& g) {
         // A file in place of lml rules the library out, whereas a missing lml, in the next test,
         // only turns loaderFound off.
         fs::remove(g / "lml");
         write_file(g / "lml", "");
       }},
      {"lml a link", [&](auto&, auto& g) { replace_with_link(g / "lml"); }},
      {"vfs.asi a link", [&](auto&, auto& g) { replace_with_link(g / "vfs.asi"); }},
      {"names spelt otherwise",
       [&](auto&, auto& g) { fs::rename(g / "RDR2.exe", g / "rdr2.exe"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSteam steam;
    fs::path library = steam.folder("library");
    fs::path game = install_game(library);
    steam.write_library_list(rewritten_library_list({library.string()}));
    // The control: the untouched installation is found, so the empty answer below is due to the
    // arranged change alone.
    ASSERT_TRUE(find_rdr2_install());
    c.arrange(library, game);
    EXPECT_EQ(find_rdr2_install(), std::nullopt);
  }
}

TEST(Rdr2Game, TheLoaderAndTheBuildAreReadAsFound) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& game)> arrange;
    std::string build_id;
    std::string build;
    bool loader;
  };
  // A build of up to 20 digits is kept as text: the 20-digit one comes back unchanged, and 21
  // digits or a letter give an empty build. In neither case is the installation lost.
  const Case cases[] = {
      {"complete", [](auto&) {}, "12345678901234567890", "12345678901234567890", true},
      {"21 digits", [](auto&) {}, "123456789012345678901", "", true},
      {"a letter", [](auto&) {}, "1234a", "", true},
      {"empty build", [](auto&) {}, "", "", true},
      {"no lml", [](auto& g) { fs::remove_all(g / "lml"); }, "1", "1", false},
      {"no vfs.asi", [](auto& g) { fs::remove(g / "vfs.asi"); }, "1", "1", false},
      {"vfs.asi a folder",
       [](auto& g) {
         // A folder named vfs.asi counts as no loader, unlike a link of that name, which rules out
         // the library.
         fs::remove(g / "vfs.asi");
         fs::create_directories(g / "vfs.asi");
       },
       "1", "1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSteam steam;
    fs::path library = steam.folder("library");
    c.arrange(install_game(library, c.build_id));
    steam.write_library_list(rewritten_library_list({library.string()}));
    auto game = find_rdr2_install();
    ASSERT_TRUE(game);
    EXPECT_EQ(game->build, c.build);
    EXPECT_EQ(game->loaderFound, c.loader);
  }
  FakeSteam steam;
  fs::path library = steam.folder("library");
  install_game(library);
  // Overwrites the manifest that install_game wrote with one that has no build line; the result
  // must match that of an empty build.
  write_file(library / "steamapps/appmanifest_1174180.acf",
             "\"AppState\"\n{\n\t\"appid\"\t\t\"1174180\"\n\t\"installdir\"\t\t\"" +
                 std::string(kInstallDir) + "\"\n}\n");
  steam.write_library_list(rewritten_library_list({library.string()}));
  EXPECT_EQ(find_rdr2_install()->build, "");
}

TEST(Rdr2Game, FolderChecksAndTheJsonOfARootThatIsNotUnicode) {
  FakeSteam steam;
  fs::path dir = steam.folder("checks");
  write_file(dir / "file", "");
  // The link leads back to the folder holding it, which passes the same check when named directly,
  // so the refusal is about the link and not its target.
  fs::create_directory_symlink(dir, dir / "link");
  EXPECT_EQ(plain_dir_exists(dir), true);
  EXPECT_EQ(plain_dir_exists(dir / "absent"), false);
  EXPECT_EQ(plain_dir_exists(dir / "file").error().message(), kFolderOccupied);
  EXPECT_EQ(plain_dir_exists(dir / "link").error().message(), kLinkedEntry);
  // A lone 0xe9 at the end of the text is an unfinished UTF-8 sequence, so the path cannot be put
  // into JSON and an error comes back.
  EXPECT_EQ(rdr2_game_json({"/games/caf\xe9", "", false}).error().message(), kPathNotUnicode);
  // The key is matched without regard to case, the first of two equal keys wins, and a line may
  // end in CR LF: "B" finds "2", not "3".
  EXPECT_EQ(rdr2_vdf_value("\"a\"\t\"1\"\r\n\"b\"\t\"2\"\n\"b\"\t\"3\"", "B"), "2");
  EXPECT_EQ(rdr2_vdf_value("\"a\"\t\"1\"", "b"), std::nullopt);
}

}  // namespace
}  // namespace orvel::rdr2
