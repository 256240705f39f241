/*
 * Checks how the data, config, home and Steam folders are worked out from the environment. Each
 * test sets HOME itself, so the results do not depend on the account that runs it.
 */
#include "platform/known_folders.hpp"

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace orvel::platform {
namespace {

using orvel::testing::ScopedEnv;
using orvel::testing::TempDir;

struct XdgCase {
  const char* name;
  // No value means the variable is unset, which is a different case from one set to an empty
  // string.
  std::optional<std::string> xdg_value;
  std::string expected_under_home;  // empty: the XDG value itself
};

class KnownFolders : public ::testing::TestWithParam<XdgCase> {};

TEST_P(KnownFolders, DataAndConfigFollowXdgOrFallBackUnderHome) {
  const XdgCase& c = GetParam();
  ScopedEnv home("HOME", "/home/someone");
  ScopedEnv data("XDG_DATA_HOME", c.xdg_value);
  ScopedEnv config("XDG_CONFIG_HOME", c.xdg_value);
  auto expect = [&](const char* fallback) {
    // The XDG value is read only when no fallback is expected, so a case with an empty last field
    // must supply one.
    return c.expected_under_home.empty() ? std::filesystem::path(*c.xdg_value)
                                         : std::filesystem::path("/home/someone") / fallback;
  };
  EXPECT_EQ(local_app_data_dir(), expect(".local/share"));
  EXPECT_EQ(roaming_app_data_dir(), expect(".config"));
}

// "home" is only a marker: the test looks at whether the field is empty and never at its text.
// Only an absolute XDG value is used; unset, empty and relative ones fall back.
INSTANTIATE_TEST_SUITE_P(Cases, KnownFolders,
                         ::testing::Values(XdgCase{"absolute", "/srv/xdg", ""},
                                           XdgCase{"unset", std::nullopt, "home"},
                                           XdgCase{"empty", "", "home"},
                                           XdgCase{"relative", "rel/xdg", "home"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HomeDir, RelativeHomeFallsBackToThePasswordDatabase) {
  ScopedEnv home("HOME", "not/absolute");
  auto resolved = home_dir();
  // Containers may lack a passwd entry; then nothing, never the relative value.
  if (resolved) {
    EXPECT_TRUE(resolved->is_absolute());
  }
}

// The candidates are created from the lowest rank to the highest, so each new one must win over
// those already there.
TEST(SteamRoot, FirstExistingCandidateWinsAndLinksAreFollowed) {
  TempDir home;
  ScopedEnv home_env("HOME", home.path().string());
  EXPECT_EQ(find_steam_root(), std::nullopt);

  std::filesystem::create_directories(home / ".var/app/com.valvesoftware.Steam/.local/share/Steam");
  EXPECT_EQ(find_steam_root(), home / ".var/app/com.valvesoftware.Steam/.local/share/Steam");

  std::filesystem::create_directories(home / ".local/share/Steam");
  EXPECT_EQ(find_steam_root(), home / ".local/share/Steam");

  std::filesystem::create_directories(home / ".steam");
  std::filesystem::create_directory_symlink(home / ".local/share/Steam", home / ".steam/steam");
  // The result is the path of the link, not of the folder it points at.
  EXPECT_EQ(find_steam_root(), home / ".steam/steam");
}

}  // namespace
}  // namespace orvel::platform
