// A process changing a modpack is killed at random moments and right after each file operation
// of the change; after recovery the modpack holds exactly one of the states the changes go
// through, and no staging folder is left.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fixture.hpp"
#include "mod_install/content_recovery.hpp"
#include "modpacks/content_manifest.hpp"

extern char** environ;

namespace orvel::mod_install {
namespace {

namespace fs = std::filesystem;
using testing::entries_of;
using testing::read_file;
using testing::write_file;

const std::vector<std::string> kStateA = {"keep.jar", "old.jar"};
const std::vector<std::string> kStateB = {"keep.jar", "new-a.jar", "new-b.jar"};
const std::vector<std::string> kStateC = {"keep.jar", "new-a.jar"};

std::string body_of(const std::string& name) {
  return "PK\x03\x04 " + name;
}

pid_t start_child(const std::vector<std::string>& args) {
  std::vector<std::string> all = {ORVEL_BINARY_DIR "/tests/content_change_child"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  EXPECT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  return pid;
}

// 0 for a clean exit, -1 for SIGKILL, else the exit status or signal + 1000.
int wait_child(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return -1;
  return 1000 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

class CrashTest : public testing::ModpackFolderTest {
 protected:
  // Lays out state A and kills the commit after its first, second, ... step until `reached`
  // holds; false when a step was not killed or none got there.
  bool killed_once_when(const std::function<bool()>& reached) {
    for (int n = 1; n < 200; ++n) {
      lay_out(kStateA);
      const int outcome = wait_child(start_child({"step", pack().string(), std::to_string(n)}));
      if (outcome != -1) {
        ADD_FAILURE() << "step " << n << " ended with " << outcome << ", not killed";
        return false;
      }
      if (reached()) return true;
    }
    ADD_FAILURE() << "no killed step got there";
    return false;
  }

  void lay_out(const std::vector<std::string>& state) {
    std::error_code ignored;
    fs::remove_all(pack(), ignored);
    nlohmann::json items = nlohmann::json::array();
    for (const auto& name : state) {
      write_file(mods() / name, body_of(name));
      items.push_back({{"section", "mods"}, {"fileName", name}, {"name", name}});
    }
    if (std::find(state.begin(), state.end(), "old.jar") == state.end()) {
      write_file(pack() / ".orvel-removed-mods" / "earlier" / "old.jar", body_of("old.jar"));
    }
    write_file(manifest(), nlohmann::json({{"items", items}}).dump());
  }

  // The state the modpack is in, checked whole: files, manifest, the replaced mod and staging.
  std::vector<std::string> checked_state(const std::string& when) {
    const auto files = entries_of(mods());
    EXPECT_TRUE(files == kStateA || files == kStateB || files == kStateC)
        << when << ": " << testing::tree_of(mods()).size() << " files";
    for (const auto& name : files) EXPECT_EQ(read_file(mods() / name), body_of(name)) << when;
    auto metadata = modpacks::parse_content_metadata(read_file(manifest()));
    EXPECT_TRUE(metadata) << when << ": " << read_file(manifest());
    std::vector<std::string> listed;
    if (metadata) {
      for (const auto& item : metadata->items) listed.push_back(item.file_name);
    }
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, files) << when;
    // The replaced mod is in "mods" or kept in a backup, never lost.
    bool old_kept = std::find(files.begin(), files.end(), "old.jar") != files.end();
    const fs::path backups = pack() / ".orvel-removed-mods";
    for (const auto& id : entries_of(backups)) {
      old_kept = old_kept || read_file(backups / id / "old.jar") == body_of("old.jar");
    }
    EXPECT_TRUE(old_kept) << when;
    EXPECT_TRUE(staging_left().empty()) << when;
    return files;
  }
};

TEST_F(CrashTest, RandomKillsLeaveOneStateAfterRecovery) {
  lay_out(kStateA);
  std::mt19937 random(20261226);
  std::uniform_int_distribution<int> delay_us(1'000, 150'000);
  std::vector<std::vector<std::string>> seen;
  for (int kill = 0; kill < 25; ++kill) {
    const pid_t child = start_child({"toggle", pack().string()});
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ::kill(child, SIGKILL);
    EXPECT_EQ(wait_child(child), -1);
    recover_content_changes(pack());
    const auto state = checked_state("kill " + std::to_string(kill));
    if (std::find(seen.begin(), seen.end(), state) == seen.end()) seen.push_back(state);
    // Running recovery again changes nothing.
    const auto tree = testing::tree_of(pack());
    recover_content_changes(pack());
    EXPECT_EQ(testing::tree_of(pack()), tree);
  }
  // The kills landed while changes were under way, not before the first one.
  EXPECT_GE(seen.size(), 2u);
}

TEST_F(CrashTest, AKillAfterEachFileOperationIsFinishedOrUndone) {
  struct Transition {
    std::vector<std::string> from, to;
  };
  const std::vector<Transition> transitions = {
      {kStateA, kStateB}, {kStateB, kStateC}, {kStateC, kStateA}};
  for (const auto& t : transitions) {
    bool finished = false;
    bool saw_before = false, saw_after = false;
    for (int n = 1; !finished && n < 200; ++n) {
      lay_out(t.from);
      const int outcome = wait_child(start_child({"step", pack().string(), std::to_string(n)}));
      ASSERT_TRUE(outcome == 0 || outcome == -1) << "step " << n << ": " << outcome;
      finished = outcome == 0;
      recover_content_changes(pack());
      const auto state = checked_state("step " + std::to_string(n));
      EXPECT_TRUE(state == t.from || state == t.to) << "step " << n;
      saw_before = saw_before || (!finished && state == t.from);
      saw_after = saw_after || state == t.to;
    }
    EXPECT_TRUE(finished);
    EXPECT_TRUE(saw_before);
    EXPECT_TRUE(saw_after);
  }
}

TEST_F(CrashTest, AKilledRecoveryIsFinishedByTheNextOne) {
  // Killed after the old mod went aside and the first new file was linked in: the undo links
  // the old mod back; the recovery doing so is itself killed after each of its operations.
  bool finished = false;
  for (int m = 1; !finished && m < 50; ++m) {
    lay_out(kStateA);
    // Stop at the first kill that left a new file in "mods".
    ASSERT_TRUE(killed_once_when(
        [&] { return fs::exists(mods() / "new-a.jar") && !fs::exists(mods() / "old.jar"); }));
    const int outcome = wait_child(start_child({"recover", pack().string(), std::to_string(m)}));
    ASSERT_TRUE(outcome == 0 || outcome == -1);
    finished = outcome == 0;
    recover_content_changes(pack());
    EXPECT_EQ(checked_state("recovery step " + std::to_string(m)), kStateA);
  }
  EXPECT_TRUE(finished);
}

TEST_F(CrashTest, TheUndoNeverTakesFilesSomeoneElsePutThere) {
  // Killed with the old mod aside and both new files linked, before the manifest moved.
  ASSERT_TRUE(killed_once_when([&] { return fs::exists(mods() / "new-b.jar"); }));
  // The user replaced one new file and put their own file where the old mod was.
  fs::remove(mods() / "new-a.jar");
  write_file(mods() / "new-a.jar", "the user's own");
  write_file(mods() / "old.jar", "also the user's");
  recover_content_changes(pack());
  EXPECT_EQ(entries_of(mods()), (std::vector<std::string>{"keep.jar", "new-a.jar", "old.jar"}));
  EXPECT_EQ(read_file(mods() / "new-a.jar"), "the user's own");
  EXPECT_EQ(read_file(mods() / "old.jar"), "also the user's");
  // The old mod stays in its backup, and the staging folder is gone.
  std::size_t backed_up = 0;
  for (const auto& id : entries_of(pack() / ".orvel-removed-mods")) {
    backed_up += read_file(pack() / ".orvel-removed-mods" / id / "old.jar") == body_of("old.jar");
  }
  EXPECT_EQ(backed_up, 1u);
  EXPECT_TRUE(staging_left().empty());
}

TEST_F(CrashTest, TheUndoFollowsNoLinkPutInPlaceOfTheModsFolder) {
  ASSERT_TRUE(killed_once_when([&] { return fs::exists(mods() / "new-b.jar"); }));
  fs::rename(mods(), dir_ / "moved-mods");
  fs::create_directories(dir_ / "outside");
  fs::create_symlink(dir_ / "outside", mods());
  recover_content_changes(pack());
  EXPECT_TRUE(entries_of(dir_ / "outside").empty());
  std::size_t backed_up = 0;
  for (const auto& id : entries_of(pack() / ".orvel-removed-mods")) {
    backed_up += read_file(pack() / ".orvel-removed-mods" / id / "old.jar") == body_of("old.jar");
  }
  EXPECT_EQ(backed_up, 1u);
  EXPECT_TRUE(staging_left().empty());
}

TEST_F(CrashTest, AFolderWithoutRecordIsLeftOverDownloads) {
  lay_out(kStateA);
  const fs::path leftover = pack() / ".orvel-add-0a1b2c3d-0000-4000-8000-000000000000";
  write_file(leftover / "0", "partial download");
  write_file(leftover / "commit.tmp", "{\"contentF");
  // Not ours: another name, and a link named like a staging folder.
  write_file(pack() / ".orvel-add-other" / "0", "x");
  fs::create_directories(dir_ / "outside");
  write_file(dir_ / "outside" / "0", "outside");
  fs::create_symlink(dir_ / "outside", pack() / ".orvel-add-11111111-2222-4333-8444-555555555555");
  EXPECT_EQ(recover_content_changes(pack()), 1u);
  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_EQ(read_file(pack() / ".orvel-add-other" / "0"), "x");
  EXPECT_EQ(read_file(dir_ / "outside" / "0"), "outside");
  EXPECT_EQ(entries_of(mods()), kStateA);
}

}  // namespace
}  // namespace orvel::mod_install
