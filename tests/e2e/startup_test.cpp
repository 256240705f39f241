// How the launcher binary starts, told by its exit code and what it says on failure.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "e2e/driver.hpp"
#include "support/killed_saves.hpp"

namespace orvel::e2e {
namespace {

namespace fs = std::filesystem;

struct Run {
  // Stays empty when the launcher had not ended within the wait, so a comparison with an expected
  // code fails rather than passing by chance.
  std::optional<int> code;
  std::string output;
};

// Both the exit code and the text come from one finished run: the child writes to `log`, and the
// file is read only after the wait and, if that ran out, after stop().
Run run_launcher(const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env, const fs::path& log) {
  std::vector<std::string> argv = {launcher_binary().string()};
  argv.insert(argv.end(), args.begin(), args.end());
  Child child(argv, env, std::nullopt, log);
  Run run{child.wait(20), {}};
  if (!run.code) child.stop();
  run.output = read_file(log);
  return run;
}

// Without a display a normal start cannot open its window, which tells the two modes apart.
TEST(StartUp, OnlyTheExactWorkerCommandLineRunsTheUpdateWorker) {
  TempDir home;
  // Both display variables are emptied so that neither X nor Wayland can give a window, and the
  // data and config folders lie under the temporary home, apart from those of whoever runs the
  // test.
  const std::map<std::string, std::string> env = {
      {"DISPLAY", ""},
      {"WAYLAND_DISPLAY", ""},
      {"XDG_DATA_HOME", (home.path() / "data").string()},
      {"XDG_CONFIG_HOME", (home.path() / "config").string()}};
  struct Case {
    std::vector<std::string> args;
    int code;
  };
  // Exit code 1 means the worker was entered, 101 that the arguments fell through to a normal
  // start. "+17" still counts as a number, while "0", "12x" and a valid number followed by one
  // more argument do not.
  const Case cases[] = {
      {{"--orvel-update-worker", "4242"}, 1},  // the worker, which fails until the updater exists
      {{"--orvel-update-worker", "+17"}, 1},
      {{"--orvel-update-worker", "0"}, 101},
      {{"--orvel-update-worker", "12x"}, 101},
      {{"--orvel-update-worker", "12", "--automation"}, 101},
      {{"--automation"}, 101},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto run = run_launcher(c.args, env, home.path() / "log.txt");
    EXPECT_EQ(run.code, c.code) << run.output;
    // The message belongs to the failed window start, so it is asked for only where the normal
    // start is expected.
    if (c.code == 101) {
      EXPECT_NE(run.output.find("could not open Orvel"), std::string::npos) << run.output;
    }
  }
}

TEST(StartUp, ALinkedSkinsFolderStopsStartUp) {
  // With a working display a missing window cannot be the cause of the 101, which leaves the
  // linked folder to explain it.
  VirtualDisplay display;
  if (display.display().empty()) GTEST_SKIP() << "needs Xvfb";
  TempDir home;
  const fs::path root = home.path() / "data" / "dev.orvel.design-preview";
  fs::create_directories(root);
  fs::create_directories(home.path() / "elsewhere");
  // The link leads to a folder that exists, so the start is refused because of the link itself and
  // not because its target is missing.
  fs::create_directory_symlink(home.path() / "elsewhere", root / "skins");
  const auto run = run_launcher({},
                                {{"DISPLAY", display.display()},
                                 {"XDG_DATA_HOME", (home.path() / "data").string()},
                                 {"XDG_CONFIG_HOME", (home.path() / "config").string()}},
                                home.path() / "log.txt");
  EXPECT_EQ(run.code, 101);
  EXPECT_NE(run.output.find("could not open Orvel: The Minecraft modpack folder is unavailable."),
            std::string::npos)
      << run.output;
}

// Saves killed in the middle leave temporaries with sealed tokens; the next start removes every
// temporary of ours before the first command, and nothing reached through a link.
TEST(StartUp, TheNextStartRemovesWhatKilledSavesLeft) {
  VirtualDisplay display;
  if (display.display().empty()) GTEST_SKIP() << "needs Xvfb";
  TempDir home;
  const fs::path root = home.path() / "data" / "dev.orvel.design-preview";
  const fs::path keys = home.path() / "config" / "dev.orvel.design-preview";
  ASSERT_EQ(orvel::testing::kill_account_store_saves(root, keys, 5), "");
  // With nothing left behind before the start, the count of zero checked at the end would pass
  // without any removal.
  ASSERT_GT(orvel::testing::account_store_temporaries(root), 0u) << "no kill landed in a save";
  const std::string uuid = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
  // One leftover for each of three places: deep below the data root, in a sibling data folder with
  // another name, and in the config folder.
  const std::vector<fs::path> planted = {
      root / "instances" / "pack" / (".orvel-name-" + uuid + ".tmp"),
      home.path() / "data" / "dev.orvel.launcher" / (".orvel-minecraft-runtime-" + uuid + ".tmp"),
      keys / (".protected-data-" + uuid + ".tmp"),
  };
  for (const auto& file : planted) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "left by a kill";
  }
  // A linked skins folder ends the start right after the sweep; what lies behind it stays.
  const fs::path elsewhere = home.path() / "elsewhere";
  fs::create_directories(elsewhere);
  // The name is built like the planted ones, so only its place behind the link can be what spares
  // it.
  const fs::path behind_link = elsewhere / (".orvel-skin-" + uuid + ".tmp");
  std::ofstream(behind_link) << "not ours to touch";
  fs::create_directory_symlink(elsewhere, root / "skins");

  const auto run = run_launcher({},
                                {{"DISPLAY", display.display()},
                                 {"XDG_DATA_HOME", (home.path() / "data").string()},
                                 {"XDG_CONFIG_HOME", (home.path() / "config").string()}},
                                home.path() / "log.txt");
  EXPECT_EQ(run.code, 101) << run.output;
  EXPECT_EQ(orvel::testing::account_store_temporaries(root), 0u);
  for (const auto& file : planted) EXPECT_FALSE(fs::exists(file)) << file;
  EXPECT_TRUE(fs::exists(behind_link));
}

}  // namespace
}  // namespace orvel::e2e
