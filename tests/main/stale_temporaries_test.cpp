/*
 * Plants files that look like interrupted atomic saves in two data roots and a key folder, runs
 * the start-up sweep once, and compares what is gone with what is still there. The fixture first
 * points the protected data settings at a scratch key folder, because the sweep is expected to
 * clean that folder too, and resets them afterwards. A second test takes its leftovers from real
 * saves that were killed, then opens the account store to see that it survived the sweep.
 */
#include "app/stale_temporaries.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "auth/mod.hpp"
#include "auth/token_store.hpp"
#include "protected_store/protected_data.hpp"
#include "support/data_roots_test.hpp"
#include "support/files.hpp"
#include "support/killed_saves.hpp"

namespace orvel::app {
namespace {

namespace fs = std::filesystem;
using orvel::testing::read_file;

constexpr const char* kUuid = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";

// A process id that is surely gone: a child that has exited and been reaped.
long gone_process_id() {
  const pid_t child = ::fork();
  // _exit leaves at once, without running the exit handlers or flushing the stream buffers the
  // child copied from the test process.
  if (child == 0) ::_exit(0);
  // An exited child stays a zombie, and its id stays taken, until it is waited for, so the wait
  // has to come before the id is handed out.
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

class StartUpSweep : public orvel::testing::DataRootsTest {
 protected:
  void SetUp() override {
    protected_store::ProtectedDataSettings settings;
    settings.key_folder = scratch() / "config" / "keys";
    settings.use_secret_service = false;
    protected_store::set_protected_data_settings(settings);
  }
  // Default settings go back in place; otherwise later tests in the same process would keep using
  // this test's scratch key folder.
  void TearDown() override { protected_store::set_protected_data_settings({}); }

  fs::path key_folder() const { return scratch() / "config" / "keys"; }

  static fs::path plant(const fs::path& file, const std::string& text = "left by a kill") {
    fs::create_directories(file.parent_path());
    // The unnamed stream closes at the end of the statement, so the text is on disk before the
    // path is returned.
    std::ofstream(file) << text;
    return file;
  }
};

TEST_F(StartUpSweep, RemovesWhatKilledSavesLeftEverywhereTheLauncherWritesAtomically) {
  const auto with = [](const std::string& prefix) { return prefix + kUuid + ".tmp"; };
  const fs::path pack = own() / "instances" / "pack-1";
  const fs::path trashed = sibling() / "modpack-trash" / "pack-2";
  const fs::path sibling_pack = sibling() / "instances" / "pack-3";
  const std::vector<fs::path> leftovers = {
      own() / with(".account-session-"),
      own() / ("verified-session." + std::to_string(gone_process_id()) + ".new"),
      own() / "skins" / with(".orvel-skin-"),
      own() / "modpack-art" / with("art-"),
      own() / "minecraft" / with(".orvel-profiles-"),
      sibling() / with(".orvel-minecraft-runtime-"),
      sibling() / with(".orvel-preferences-"),
      pack / with(".orvel-name-"),
      pack / with(".orvel-options-"),
      pack / with(".orvel-preferences-"),
      trashed / with(".orvel-name-"),
      sibling_pack / with(".orvel-options-"),
      own() / "modpack-trash" / "pack-4" / with(".orvel-name-"),
      key_folder() / with(".protected-data-"),
      own() / "minecraft" / "versions" / "1.20.1" / "1.20.1.json.orvel-download",
  };
  for (const auto& file : leftovers) plant(file);

  // What must stay: the real files, names not of our pattern, another live process's session
  // temporary, a link or a folder named like a temporary, and a temporary in a linked folder.
  const fs::path outside = plant(scratch() / "outside" / with(".orvel-name-"), "not ours");
  // The parent process is alive while the test runs, so its id marks a session file still in use,
  // unlike the reaped child's id. The upper-case spelling of the same UUID shows that only
  // lower-case digits match.
  std::vector<fs::path> kept = {
      plant(own() / ".account-session.bin", "sealed store"),
      plant(own() / ".account-session-not-a-uuid.tmp"),
      plant(own() / ("verified-session." + std::to_string(::getppid()) + ".new")),
      plant(own() / "verified-session.bin"),
      plant(pack / "orvel-instance.json", "{}"),
      plant(pack / (std::string(".orvel-name-") + "3F2504E0-4F89-41D3-9A0C-0305E82C3301.tmp")),
      plant(own() / "instances" / with(".orvel-name-")),  // not inside a modpack folder
      plant(own() / with(".orvel-name-")),                // another file's pattern
      plant(own() / "minecraft" / "versions" / "1.20.1" / "1.20.1.json", "{}"),
      plant(own() / "minecraft" / "versions" / ".json.orvel-download"),  // not in a version folder
  };
  fs::create_symlink(outside, own() / with(".orvel-skin-"));
  // The file behind this link has a name the sweep would remove from a real modpack folder, so it
  // survives only if linked folders are not entered.
  fs::create_directory_symlink(outside.parent_path(), own() / "instances" / "linked-pack");
  const fs::path art_folder =
      own() / "modpack-art" / "art-9b2c1f3e-8d7a-4e6b-b5c4-a3f2e1d0c9b8.tmp";
  fs::create_directories(art_folder);

  // The total is 15 here. It could still hide one missed leftover balanced by one wrongly removed
  // file, so both lists are also checked by name.
  EXPECT_EQ(remove_stale_temporaries(roots()), leftovers.size());
  for (const auto& file : leftovers) EXPECT_FALSE(fs::exists(file)) << file;
  for (const auto& file : kept) EXPECT_TRUE(fs::exists(file)) << file;
  // exists() would follow the link and answer for its target, so the link itself is tested.
  EXPECT_TRUE(fs::is_symlink(own() / with(".orvel-skin-")));
  EXPECT_EQ(read_file(outside), "not ours");
  EXPECT_TRUE(fs::is_directory(art_folder));
}

// Real saves killed in the middle leave sealed tokens in temporaries; the next start removes
// them and the store itself still opens.
TEST_F(StartUpSweep, SavesKilledMidWayLeaveNothingAfterTheNextStart) {
  const fs::path keys = scratch() / "child-keys";
  ASSERT_EQ(orvel::testing::kill_account_store_saves(own(), keys, 8), "");
  // Without at least one real leftover, the zero expected after the sweep would prove nothing.
  ASSERT_GT(orvel::testing::account_store_temporaries(own()), 0u) << "no kill landed inside a save";

  remove_stale_temporaries(roots());
  EXPECT_EQ(orvel::testing::account_store_temporaries(own()), 0u);
  // The killed saves used their own key folder, not the fixture's, so the settings must switch to
  // it before the store can be opened.
  protected_store::ProtectedDataSettings settings;
  settings.key_folder = keys;
  settings.use_secret_service = false;
  protected_store::set_protected_data_settings(settings);
  auto config = auth::make_sign_in_config(own());
  ASSERT_TRUE(config);
  // The store file may be absent if no save got as far as putting it in place; then there is
  // nothing to open.
  if (fs::exists(own() / auth::kAccountStoreFileName)) {
    auto store = auth::load_account_store(*config);
    ASSERT_TRUE(store);
    EXPECT_EQ(store->accounts.size(), 1u);
  }
}

}  // namespace
}  // namespace orvel::app
