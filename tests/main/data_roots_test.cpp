/*
 * Checks where the two data folders are looked for, which windows may learn of them, and which
 * folder states let startup go on. The locations come from environment variables, which belong to
 * the whole process, so a test points them at a temporary folder through ScopedEnv before it asks.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "main/data_roots.hpp"
#include "main/hooks.hpp"
#include "support.hpp"

namespace orvel::app {
namespace {

namespace fs = std::filesystem;
using testing::FakeWindow;
using testing::ScopedEnv;
using testing::TempDir;

class DataRootsTest : public ::testing::Test {
 protected:
  TempDir data_;
  // Reads data_, so it has to be declared after it.
  ScopedEnv xdg_{"XDG_DATA_HOME", data_.path().string()};
};

TEST_F(DataRootsTest, FollowXdgDataHomeAndCreateNothing) {
  auto roots = trusted_window_data_roots(FakeWindow());
  ASSERT_TRUE(roots) << roots.error();
  EXPECT_EQ(roots->local, data_.path() / "dev.orvel.design-preview");
  EXPECT_EQ(roots->existing, data_.path() / "dev.orvel.launcher");
  // Asking for the roots only works out paths; neither folder is made.
  EXPECT_TRUE(fs::is_empty(data_.path()));
}

TEST(DataRoots, WithoutXdgDataHomeTheyLiveInTheHomeFoldersShare) {
  TempDir home;
  ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
  ScopedEnv home_env("HOME", home.path().string());
  auto roots = resolve_data_roots();
  ASSERT_TRUE(roots);
  EXPECT_EQ(roots->local, home.path() / ".local/share/dev.orvel.design-preview");
  EXPECT_EQ(roots->existing, home.path() / ".local/share/dev.orvel.launcher");
}

TEST_F(DataRootsTest, CallerCheckRefusesEveryOtherCaller) {
  struct Case {
    const char* what;
    FakeWindow window;
  };
  const Case cases[] = {
      {"another label", FakeWindow("main")},
      {"label in other case", FakeWindow("Preview")},
      {"another origin", FakeWindow("preview", "https://example.com/")},
      {"another host", FakeWindow("preview", "orvel://evil.host/index.html")},
      {"a port", FakeWindow("preview", "orvel://localhost:8080/")},
      {"plain http localhost", FakeWindow("preview", "http://localhost/")},
      {"unparsable url", FakeWindow("preview", "not a url")},
      {"about:blank", FakeWindow("preview", "about:blank")},
      {"gone web view", FakeWindow("preview", std::nullopt)},
  };
  for (const auto& c : cases) {
    auto roots = trusted_window_data_roots(c.window);
    ASSERT_FALSE(roots) << c.what;
    // Refusals share one message, so the caller does not learn which check failed.
    EXPECT_EQ(roots.error(), "The Minecraft modpack folder is unavailable.") << c.what;
  }
  // Path, query and fragment don't matter to the check.
  EXPECT_TRUE(trusted_window_data_roots(FakeWindow("preview", "orvel://localhost/#/packs?x=1")));
}

// The steps build on each other, each changing the folders the one before left.
TEST_F(DataRootsTest, StartupCheckAcceptsMissingOrRealFoldersOnly) {
  const fs::path root = data_.path() / "dev.orvel.design-preview";
  EXPECT_TRUE(check_startup_data_roots()) << "both missing";
  fs::create_directory(root);
  EXPECT_TRUE(check_startup_data_roots()) << "skins missing";
  fs::create_directory(root / "skins");
  EXPECT_TRUE(check_startup_data_roots());

  fs::remove(root / "skins");
  // The link leads to a real folder and is still refused, so the check has to look at the entry
  // itself without following it.
  fs::create_directory_symlink(data_.path(), root / "skins");
  EXPECT_EQ(check_startup_data_roots().error(), "The Minecraft modpack folder is unavailable.");
  fs::remove(root / "skins");
  // The unnamed stream closes at the end of this statement, so the file is there for the check.
  std::ofstream(root / "skins") << "x";
  EXPECT_FALSE(check_startup_data_roots()) << "skins is a file";
  // The name has to be free before the link below can take it.
  fs::remove_all(root);

  fs::create_directory(data_.path() / "elsewhere");
  fs::create_directory_symlink(data_.path() / "elsewhere", root);
  EXPECT_FALSE(check_startup_data_roots()) << "the root is a link";
}

}  // namespace
}  // namespace orvel::app
