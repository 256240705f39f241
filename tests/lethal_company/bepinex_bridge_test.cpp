/*
 * Checks how a profile's loader files are lent to a game folder and taken back.
 * activate_bepinex_bridge gives one entry for each file in use, with a flag for whether it made
 * the game's copy, and deactivate_bepinex_bridge works from that list. The list must therefore be
 * kept between the two calls, as the flag is what separates copies from files that were there
 * before. The tests work in scratch folders and compare directory listings before and after. The
 * last test covers the file digest by itself.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "lethal_company/bepinex_bridge.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace orvel::lethal_company {
namespace {

namespace fs = std::filesystem;
using orvel::testing::entries_of;
using orvel::testing::read_file;
using orvel::testing::TempDir;
using orvel::testing::write_file;

// The placeholder stands for the name of the file in conflict and is filled in by foreign().
constexpr const char* kForeign =
    "The game folder already contains a different {}. Disable the other mod manager/runtime "
    "before launching with Orvel.";

// Replaces the two characters of the placeholder in a copy of the text. Without a placeholder,
// find would give npos and replace would throw.
std::string foreign(const std::string& name) {
  std::string text = kForeign;
  return text.replace(text.find("{}"), 2, name);
}

class Bridge : public ::testing::Test {
 protected:
  // Both folders exist from the start, so a test may plant files or links in them directly.
  void SetUp() override {
    fs::create_directories(game());
    fs::create_directories(profile());
  }
  fs::path profile() const { return dir_.path() / "profile"; }
  fs::path game() const { return dir_.path() / "game"; }
  // Gives the profile all three files the bridge knows. Tests that need fewer write their own.
  void full_profile() {
    write_file(profile() / "winhttp.dll", "loader");
    write_file(profile() / "doorstop_config.ini", "[General]");
    write_file(profile() / ".doorstop_version", "4.3");
  }
  TempDir dir_;
};

TEST_F(Bridge, CopiesWhatTheGameFolderLacksAndTakesItAwayAfter) {
  full_profile();
  // A file the bridge has no part in, which must be all that is left at the end.
  write_file(game() / "Lethal Company.exe", "MZ");
  auto bridge = activate_bepinex_bridge(profile(), game());
  ASSERT_TRUE(bridge) << bridge.error();
  ASSERT_EQ(bridge->size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    // The entries follow the order of kBridgeFileNames, and `true` marks each file as created by
    // this call.
    EXPECT_EQ((*bridge)[i], (BridgeFile{game() / std::string(kBridgeFileNames[i]),
                                        profile() / std::string(kBridgeFileNames[i]), true}));
    // The game must get real copies and not links into the profile.
    EXPECT_FALSE(fs::is_symlink((*bridge)[i].game_path));
  }
  EXPECT_EQ(read_file(game() / "winhttp.dll"), "loader");
  deactivate_bepinex_bridge(*bridge);
  EXPECT_EQ(entries_of(game()), std::vector<std::string>{"Lethal Company.exe"});
  EXPECT_EQ(entries_of(profile()).size(), 3u);
}

// Removal needs two things: the entry was created by the bridge, and the file still has the
// content it was given. Here two files fail the first condition and the third fails the second.
TEST_F(Bridge, IdenticalFilesAreUsedAndLeftChangedOnesStay) {
  full_profile();
  write_file(game() / "winhttp.dll", "loader");
  write_file(game() / "doorstop_config.ini", "[General]");
  auto bridge = activate_bepinex_bridge(profile(), game());
  ASSERT_TRUE(bridge) << bridge.error();
  ASSERT_EQ(bridge->size(), 3u);
  EXPECT_FALSE((*bridge)[0].created);
  EXPECT_FALSE((*bridge)[1].created);
  EXPECT_TRUE((*bridge)[2].created);
  // The created one changed while the game ran: it stays too.
  write_file(game() / ".doorstop_version", "changed");
  deactivate_bepinex_bridge(*bridge);
  EXPECT_EQ(entries_of(game()),
            (std::vector<std::string>{".doorstop_version", "doorstop_config.ini", "winhttp.dll"}));

  // Only the loader in the profile, and two empty files count as identical.
  TempDir other;
  write_file(other.path() / "p/winhttp.dll", "");
  write_file(other.path() / "g/winhttp.dll", "");
  auto one = activate_bepinex_bridge(other.path() / "p", other.path() / "g");
  ASSERT_TRUE(one) << one.error();
  ASSERT_EQ(one->size(), 1u);
  EXPECT_FALSE(one->front().created);
}

TEST_F(Bridge, RefusalsLeaveTheGameFolderAsItWas) {
  // `plant` prepares the game folder, and `refusal` is the exact error text expected.
  struct Case {
    const char* what;
    std::vector<std::string> profile_files;
    std::function<void(const fs::path&)> plant;
    std::string refusal;
  };
  // This folder is not created, so a link into it dangles, and its later existence would betray a
  // write through the link.
  const fs::path outside = dir_.path() / "outside";
  const std::vector<Case> cases = {
      {"a different loader",
       {"winhttp.dll", "doorstop_config.ini"},
       [](const fs::path& g) { write_file(g / "winhttp.dll", "other manager"); },
       foreign("winhttp.dll")},
      {"a different configuration after the loader was copied",
       {"winhttp.dll", "doorstop_config.ini"},
       [](const fs::path& g) { write_file(g / "doorstop_config.ini", "other"); },
       foreign("doorstop_config.ini")},
      {"no loader in the profile",
       {"doorstop_config.ini", ".doorstop_version"},
       [](const fs::path&) {},
       std::string(kNoBootstrap)},
      {"the loader's name is a folder",
       {"winhttp.dll"},
       [](const fs::path& g) { fs::create_directories(g / "winhttp.dll"); },
       "Is a directory (os error 21)"},
      {"a dangling link where the loader goes",
       {"winhttp.dll"},
       [&](const fs::path& g) { fs::create_symlink(outside / "winhttp.dll", g / "winhttp.dll"); },
       "No such file or directory (os error 2)"},
      {"a FIFO where the loader goes",
       {"winhttp.dll"},
       [](const fs::path& g) { ::mkfifo((g / "winhttp.dll").c_str(), 0644); },
       "Invalid argument (os error 22)"},
  };
  for (const Case& c : cases) {
    TempDir scratch;
    const fs::path p = scratch.path() / "profile";
    const fs::path g = scratch.path() / "game";
    fs::create_directories(g);
    // The content begins with "profile ", so it differs from everything the cases plant.
    for (const auto& name : c.profile_files) write_file(p / name, "profile " + name);
    c.plant(g);
    // Taken after planting, so it holds the obstacle itself. In the second case the loader is
    // copied before the configuration is found to differ, and equal listings show that this copy
    // was removed again.
    std::vector<std::string> before = entries_of(g);
    auto bridge = activate_bepinex_bridge(p, g);
    ASSERT_FALSE(bridge) << c.what;
    EXPECT_EQ(bridge.error(), c.refusal) << c.what;
    EXPECT_EQ(entries_of(g), before) << c.what;
  }
  // Nothing was written through the dangling link.
  EXPECT_FALSE(fs::exists(outside));
}

// The link is followed for the comparison, so equal content behind it counts as identical. Taking
// the bridge away must not remove the link.
TEST_F(Bridge, ALinkToAnIdenticalFileIsUsedAndLeftInPlace) {
  write_file(profile() / "winhttp.dll", "loader");
  write_file(dir_.path() / "elsewhere.dll", "loader");
  fs::create_symlink(dir_.path() / "elsewhere.dll", game() / "winhttp.dll");
  auto bridge = activate_bepinex_bridge(profile(), game());
  ASSERT_TRUE(bridge) << bridge.error();
  EXPECT_FALSE(bridge->front().created);
  deactivate_bepinex_bridge(*bridge);
  EXPECT_TRUE(fs::is_symlink(game() / "winhttp.dll"));
}

TEST(FileSha256, DigestsWholeFilesInBlocks) {
  TempDir dir;
  write_file(dir.path() / "abc", "abc");
  // The published SHA-256 test value for "abc".
  EXPECT_EQ(file_sha256_hex(dir.path() / "abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Long enough to go beyond a small buffer, and written twice so that equal content under two
  // names must give equal digests.
  write_file(dir.path() / "big", std::string(200'000, 'x'));
  write_file(dir.path() / "big2", std::string(200'000, 'x'));
  EXPECT_EQ(file_sha256_hex(dir.path() / "big"), file_sha256_hex(dir.path() / "big2"));
  auto missing = file_sha256_hex(dir.path() / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace orvel::lethal_company
