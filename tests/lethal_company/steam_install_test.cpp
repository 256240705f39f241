/*
 * Checks how a game's folder is found from Steam libraries, first through the reader that takes
 * one value out of manifest text, then through detection run over temporary folder trees. A
 * detection test puts a manifest in steamapps and an executable under steamapps/common, hands
 * detect_steam_install a list of libraries and compares the result. The manifest's folder name is
 * only a hint: when it can't be used, the game table's own name takes its place.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "lethal_company/steam_install.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace orvel::lethal_company {
namespace {

namespace fs = std::filesystem;
using orvel::testing::TempDir;
using orvel::testing::write_file;

// Takes whole lines instead of values, so that a case can pass a misspelt key or an odd value
// unchanged. An empty build_line leaves a blank line, which gives a manifest without a build id.
std::string manifest(const std::string& install_dir_line, const std::string& build_line) {
  return "\"AppState\"\r\n{\r\n\t\"appid\"\t\t\"3241660\"\r\n" + install_dir_line + "\r\n" +
         build_line + "\r\n}\r\n";
}

TEST(VdfValue, FirstLineWithTheExactKey) {
  // The row starting with x splits at its quotes into x, buildid, y, 12, z and ignored: the second
  // part is the key, the fourth the value, and the rest is not looked at. A line with the key but
  // no value is passed over, so the sixth row finds the empty value on its second line.
  const struct {
    const char* text;
    const char* key;
    // nullopt means that no line gave a value; an empty string is a value that was found.
    std::optional<std::string> value;
  } cases[] = {
      {"\t\"installdir\"\t\t\"REPO\"", "installdir", "REPO"},
      {"\"InstallDir\" \"REPO\"", "installdir", std::nullopt},
      // The key must be the line's second part.
      {"\"a\" { \"installdir\" \"deep\" }\n\"installdir\" \"top\"", "installdir", "top"},
      {"{\n  \"installdir\"  \"first\"  \n}\n\"installdir\" \"second\"", "installdir", "first"},
      {"\"buildid\"", "buildid", std::nullopt},
      {"\"buildid\"\n\"buildid\" \"\"", "buildid", ""},
      {"\"buildid\" \"beta-7\"", "buildid", "beta-7"},
      {"\"buildid\" \"unterminated", "buildid", "unterminated"},
      {"x\"buildid\"y\"12\"z\"ignored\"", "buildid", "12"},
      {"\"k\" \"a\"\r\n\"k\" \"b\"", "k", "a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vdf_value(c.text, c.key), c.value) << c.text;
  }
}

class Detection : public ::testing::Test {
 protected:
  // A reference to the table's row, not a copy, so the row has to outlive the fixture.
  const BepInExGame& repo = game_row(Game::repo);

  fs::path library(const std::string& name) const { return dir_ / name; }

  // A library with R.E.P.O.'s manifest, and its executable in `folder` when one is given.
  void add_game(const fs::path& lib, const std::string& manifest_text,
                const std::optional<std::string>& folder) const {
    write_file(lib / "steamapps" / "appmanifest_3241660.acf", manifest_text);
    // Without a folder the library has a manifest but no executable, which must not count as
    // installed.
    if (folder) write_file(lib / "steamapps" / "common" / *folder / "REPO.exe", "MZ");
  }

  TempDir dir_;
};

TEST_F(Detection, UnusableInstallFoldersFallBackToTheTableName) {
  // The executable is put only in `folder`. If detection followed the ".." row's value, it would
  // look for steamapps/REPO.exe, find nothing and report the game as not installed.
  const struct {
    const char* what;
    std::string line;
    std::string folder;  // where detection must look
  } cases[] = {
      {"a usable name", "\t\"installdir\"\t\t\"R Files\"", "R Files"},
      {"dot", "\"installdir\" \".\"", "REPO"},
      {"dot dot", "\"installdir\" \"..\"", "REPO"},
      {"empty", "\"installdir\" \"\"", "REPO"},
      {"a slash", "\"installdir\" \"a/b\"", "REPO"},
      {"a colon", "\"installdir\" \"C:x\"", "REPO"},
      {"a backslash", "\"installdir\" \"..\\x\"", "REPO"},
      {"a tab", "\"installdir\" \"R\tE\"", "REPO"},
      {"a C1 control", "\"installdir\" \"R\u0085E\"", "REPO"},
      {"the key in capitals", "\"INSTALLDIR\" \"R Files\"", "REPO"},
  };
  for (const auto& c : cases) {
    // A new tree for each row, so that an executable written for an earlier row can't stand in for
    // a missing one.
    TempDir root;
    const fs::path lib = root / "lib";
    add_game(lib, manifest(c.line, "\"buildid\" \"42\""), c.folder);
    // A decoy where the unusable value would lead, so a missing check shows.
    write_file(lib / "steamapps" / "common" / "a" / "b" / "REPO.exe", "MZ");
    const GameInstall install = detect_steam_install(repo, {lib});
    ASSERT_TRUE(install.installed) << c.what;
    const fs::path game_dir = lib / "steamapps" / "common" / c.folder;
    // This comparison is what catches the "a/b" row: with the decoy in place, following that value
    // would still report an installed game, but in common/a/b.
    EXPECT_EQ(install.install_dir, game_dir.string()) << c.what;
    EXPECT_EQ(install.executable_path, (game_dir / "REPO.exe").string()) << c.what;
    EXPECT_EQ(install.build_id, "42") << c.what;
    EXPECT_EQ(install.app_id, "3241660");
  }
}

// A missing library and one with a manifest but no proper executable are both passed over. The
// second and third are both complete, so the build id, 2 and not 3, shows that the list's order
// decides.
TEST_F(Detection, WalksTheLibrariesUntilOneHasTheExecutable) {
  const fs::path first = library("1");
  const fs::path second = library("2");
  const fs::path third = library("3");
  add_game(first, manifest("\"installdir\" \"REPO\"", "\"buildid\" \"1\""), std::nullopt);
  // The executable path names a folder here: not installed either.
  fs::create_directories(first / "steamapps" / "common" / "REPO" / "REPO.exe");
  add_game(second, manifest("\"installdir\" \"REPO\"", "\"buildid\" \"2\""), "REPO");
  add_game(third, manifest("\"installdir\" \"REPO\"", "\"buildid\" \"3\""), "REPO");
  const GameInstall install = detect_steam_install(repo, {library("none"), first, second, third});
  EXPECT_TRUE(install.installed);
  EXPECT_EQ(install.install_dir, (second / "steamapps" / "common" / "REPO").string());
  EXPECT_EQ(install.build_id, "2");

  const GameInstall none = detect_steam_install(repo, {first});
  // The app id is filled in even when nothing is found. Build id 1 from the first library's
  // manifest must not leak into the result.
  EXPECT_EQ(none, (GameInstall{.app_id = "3241660"}));
  std::string json;
  write_game_install_json(json, none);
  EXPECT_EQ(
      json,
      R"({"installed":false,"appId":"3241660","installDir":null,"executablePath":null,"buildId":null})");
}

TEST_F(Detection, AnUnreadableManifestCountsAsEmpty) {
  const struct {
    const char* what;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*make)(const fs::path& manifest_path);
  } cases[] = {
      {"not UTF-8",
       [](const fs::path& m) { write_file(m, "\"installdir\" \"R\xff\"\n\"buildid\" \"9\""); }},
      {"over 2 MiB",
       [](const fs::path& m) {
         // The padding alone is as long as the cap, so the two lines before it push the file over.
         write_file(m, "\"installdir\" \"Other\"\n\"buildid\" \"9\"\n" +
                           std::string(kAppManifestByteCap, ' '));
       }},
      {"a folder", [](const fs::path& m) { fs::create_directories(m); }},
      // Read without waiting for a writer, or detection would hang under the game's lock.
      {"a FIFO",
       [](const fs::path& m) {
         // mkfifo makes no parent folders, so steamapps has to exist first.
         fs::create_directories(m.parent_path());
         ASSERT_EQ(::mkfifo(m.c_str(), 0600), 0);
       }},
  };
  for (const auto& c : cases) {
    TempDir root;
    const fs::path lib = root / "lib";
    c.make(lib / "steamapps" / "appmanifest_3241660.acf");
    write_file(lib / "steamapps" / "common" / "REPO" / "REPO.exe", "MZ");
    // The oversized manifest names this folder. Had its beginning been used, detection would end
    // up here instead of in REPO.
    write_file(lib / "steamapps" / "common" / "Other" / "REPO.exe", "MZ");
    const GameInstall install = detect_steam_install(repo, {lib});
    ASSERT_TRUE(install.installed) << c.what;
    EXPECT_EQ(install.install_dir, (lib / "steamapps" / "common" / "REPO").string()) << c.what;
    EXPECT_EQ(install.build_id, std::nullopt) << c.what;
  }
}

TEST_F(Detection, PathsThatAreNotUtf8BecomeReplacementCharacters) {
  const fs::path lib = library("lib\xff");
  add_game(lib, manifest("\"installdir\" \"REPO\"", ""), "REPO");
  const GameInstall install = detect_steam_install(repo, {lib});
  ASSERT_TRUE(install.installed);
  // The text form can't hold the byte 0xFF, so U+FFFD takes its place and the string no longer
  // names the real folder. install_path below keeps the original byte and still does.
  EXPECT_EQ(install.install_dir, (dir_.path() / "lib\uFFFD/steamapps/common/REPO").string());
  EXPECT_EQ(install.build_id, std::nullopt);
  EXPECT_EQ(install.install_path, lib / "steamapps" / "common" / "REPO");
}

}  // namespace
}  // namespace orvel::lethal_company
