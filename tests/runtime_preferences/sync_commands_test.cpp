/*
 * Runs the launch preference and settings sync commands against real folders and compares both the
 * replies and the files left on disk. Each test builds modpacks under two roots, own() and
 * sibling(), writes their options.txt files, and then issues commands through the fixture.
 * Preferences and shared settings are files in the sibling root, while the source watch, the Java
 * answer and the activity flag are state outside those files. Most tests are therefore sequences:
 * a later expectation often depends on what an earlier command recorded, so steps cannot be
 * reordered freely.
 */
#include <gtest/gtest.h>

#include <string>

#include "main/guards.hpp"
#include "runtime_preferences/shared_settings_file.hpp"
#include "runtime_preferences/test_hooks.hpp"
#include "support.hpp"

namespace orvel::runtime_preferences {
namespace {

using namespace testing;

using Kind = app::CommandReply::Kind;

// Replies are compared as raw text, so an expected body has to match the key order and spacing of
// the real reply as well as its values.
class SyncCommandsTest : public SettingsTest {
 protected:
  // The id is encoded as a JSON string, so even a malformed one such as "bad id" arrives in a
  // well-formed body and is judged as an id.
  app::CommandReply sync(std::string_view source) {
    return call("sync_minecraft_modpack_options", "{\"sourceId\":" + json_string(source) + "}");
  }
  app::CommandReply check() { return call("check_minecraft_shared_settings"); }
  // The settings go in unquoted, which lets a caller pass either an object or the array form, such
  // as [6,true,"local:source"].
  app::CommandReply save_preferences(std::string_view settings_json) {
    return call("save_minecraft_runtime_preferences",
                "{\"settings\":" + std::string(settings_json) + "}");
  }
  // A refusal's body is itself a JSON string, so the plain sentence is encoded before the
  // comparison.
  static void expect_rejected(const app::CommandReply& reply, std::string_view sentence) {
    EXPECT_EQ(reply.kind, Kind::reject) << reply.body;
    EXPECT_EQ(reply.body, json_string(sentence));
  }
  static void expect_resolved(const app::CommandReply& reply, std::string_view body) {
    EXPECT_EQ(reply.kind, Kind::resolve) << reply.body;
    EXPECT_EQ(reply.body, body);
  }
};

// One folder per outcome. The source shares fov and maxFps but not resourcePacks or version.
// "Fresh" is updated, "Same" is unchanged and the snapshot pack is skipped by its display name,
// while the broken and trashed folders show up in no count at all.
TEST_F(SyncCommandsTest, SyncCopiesOnlyShareableOptionsAndReports) {
  const fs::path source = add_modpack(own(), "source", "Source");
  const fs::path same = add_modpack(own(), "same", "Same");
  const fs::path snapshot = add_modpack(sibling(), "snap", "Snapshot pack", "24w14a");
  const fs::path fresh = add_modpack(sibling(), "fresh", "Fresh");
  const fs::path broken = add_modpack(own(), "broken", "Broken");
  const fs::path trashed = own() / "modpack-trash" / "old";
  fs::create_directories(trashed);
  write_file(trashed / "orvel-instance.json", R"({"name":"Old","gameVersion":"1.20.1"})");
  // Replaces the valid manifest, so this folder can no longer be read as a modpack; it must be
  // passed over without failing the whole sync.
  write_file(broken / "orvel-instance.json", "not json");
  const std::string source_text =
      "fov:0.5\nresourcePacks:[\"vanilla\"]\nversion:3465\nmaxFps:120\n";
  write_file(source / "options.txt", source_text);
  // The same shareable values in another order, and a different resourcePacks line. It still
  // counts as unchanged, so the comparison is by shareable value and not by file text.
  write_file(same / "options.txt", "maxFps:120\nfov:0.5\nresourcePacks:[]\n");
  write_file(snapshot / "options.txt", "fov:0.0\n");
  // Seeds the merge checked at the end: fov is overwritten by the source's 0.5, guiScale is
  // unknown to the source and stays 2, and maxFps is added.
  write_shared(R"({"guiScale":"2","fov":"0.1"})");

  expect_resolved(sync("local:source"),
                  R"({"updated":1,"unchanged":1,"skipped":["Snapshot pack"]})");
  // The fresh one gets exactly the source's shareable values, without a backup.
  EXPECT_EQ(read_file(fresh / "options.txt"), "fov:0.5\nmaxFps:120\n");
  EXPECT_FALSE(fs::exists(fresh / ".orvel-settings-backups"));
  EXPECT_EQ(read_file(snapshot / "options.txt"), "fov:0.0\n");
  EXPECT_FALSE(fs::exists(trashed / "options.txt"));
  EXPECT_FALSE(fs::exists(broken / "options.txt"));
  EXPECT_EQ(read_file(source / "options.txt"), source_text);
  const OptionMap shared{{"fov", "0.5"}, {"guiScale", "2"}, {"maxFps", "120"}};
  EXPECT_EQ(read_shared_settings(sibling())->values, shared);
}

// Provokes the refusals one at a time and undoes each cause before the next, so that every
// expectation meets its own sentence and not a leftover one.
TEST_F(SyncCommandsTest, SyncRefusals) {
  const fs::path source = add_modpack(own(), "source", "Source");
  add_modpack(own(), "other", "Other");

  // The source has no options.txt yet, which is told apart from the next case, a file whose lines
  // are all unshareable.
  expect_rejected(sync("local:source"), kSourceHasNoSettings);
  write_file(source / "options.txt", "version:3465\nresourcePacks:[]\n");
  expect_rejected(sync("local:source"), kSourceHasNothingToShare);
  // A refused sync must not leave a shared file behind, not even an empty one.
  EXPECT_FALSE(fs::exists(sibling() / "minecraft-preferences-v1.json"));

  write_file(source / "options.txt", "fov:0.5\n");
  // A well-formed id without a folder and an id of the wrong form get different sentences. The
  // options file is valid by now, so neither refusal can come from it.
  expect_rejected(sync("local:gone"), "That modpack is no longer available.");
  expect_rejected(sync("bad id"), "The Minecraft modpack folder is unavailable.");
  EXPECT_EQ(call("sync_minecraft_modpack_options", "{}").body,
            json_string("command sync_minecraft_modpack_options missing required key sourceId"));

  // The Java answer has three states. Not knowing, given as nullopt, refuses the sync just as a
  // running Java does, but with its own sentence.
  set_java_running_for_tests(true);
  expect_rejected(sync("local:source"), kCloseJavaBeforeSync);
  set_java_running_for_tests(std::nullopt);
  expect_rejected(sync("local:source"), kProcessCheckFailed);
  set_java_running_for_tests(false);

  activity_->active = true;
  expect_rejected(sync("local:source"), kCloseMinecraftBeforeSync);
  activity_->active = false;

  {
    // The permit is held until the block ends, so the sync cannot take it; the steps after the
    // block need it free again.
    auto permit = app::try_modpack_change();
    ASSERT_TRUE(permit);
    expect_rejected(sync("local:source"), app::kModpackChangeBusy);
  }

  // Only the sharing flag differs from the settings written back two lines below, which the
  // following cases need in order to get past this refusal.
  ASSERT_TRUE(write_runtime_settings(sibling(), {6, false, std::nullopt}));
  expect_rejected(sync("local:source"), kEnableSharingFirst);
  ASSERT_TRUE(write_runtime_settings(sibling(), {6, true, std::nullopt}));

  // One byte over the cap, the smallest size that has to be refused.
  write_file(source / "options.txt", std::string(kSourceOptionsCap + 1, 'a'));
  expect_rejected(sync("local:source"), kSourceOptionsUnsafe);
  write_file(source / "options.txt", "fov:0.5\n");

  // The shared folder is the sibling root: a link there is never used. The preferences, read
  // first from the same root, already refuse it.
  fs::remove_all(sibling());
  fs::create_directory(scratch() / "elsewhere");
  fs::create_directory_symlink(scratch() / "elsewhere", sibling());
  expect_rejected(sync("local:source"), kPreferencesUnavailable);
  // The command stops at the preferences, so the sync is called directly to reach its own refusal
  // of a linked root.
  EXPECT_EQ(run_shared_settings_sync(own(), sibling(), "local:source", source).error(),
            "The Minecraft modpack folder is unavailable.");
  // Nothing was written through the link into the folder it points to.
  EXPECT_TRUE(fs::is_empty(scratch() / "elsewhere"));
  // Removes the link itself and not its target, which frees the path for a regular file where a
  // folder is expected.
  fs::remove(sibling());
  write_file(sibling(), "a file");
  EXPECT_EQ(run_shared_settings_sync(own(), sibling(), "local:source", source).error(),
            "The Minecraft modpack folder is unavailable.");

  // A missing sibling root is created for the shared file.
  fs::remove(sibling());
  // Removing the root also removed the stored preferences, and the sync still runs: only
  // preferences that switch sharing off block it. The one update is "Other".
  expect_resolved(sync("local:source"), R"({"updated":1,"unchanged":0,"skipped":[]})");
  EXPECT_TRUE(fs::exists(sibling() / "minecraft-preferences-v1.json"));

  // A caller that is not the main window is refused before anything runs.
  auto foreign = app::testing::call_command(
      application(), "sync_minecraft_modpack_options", R"({"sourceId":"local:source"})",
      std::make_shared<app::testing::FakeWindow>("preview", "https://example.com/"));
  // The request is the one that has just resolved, so the refusal can only come from the window
  // that sent it.
  expect_rejected(foreign.reply, "The Minecraft modpack folder is unavailable.");
}

// A check answers null when it does nothing and a report when it syncs. Each step writes a new fov
// so that a run has something to copy: the save remembers 0.5, the file becomes 0.25, the next
// check copies it, and the check after that is quiet again.
TEST_F(SyncCommandsTest, TheWatchFollowsTheSourceAcrossChecksAndSaves) {
  const fs::path source = add_modpack(own(), "source", "Source");
  const fs::path target = add_modpack(sibling(), "target", "Target");
  write_file(source / "options.txt", "fov:0.5\n");

  // No stored preferences: the check does nothing (the sync command would run).
  expect_resolved(check(), "null");
  // Saving with sharing on and a source also records where that source stands now, which is the
  // point later checks compare with.
  expect_resolved(
      save_preferences(R"({"memoryGb":6,"syncSettings":true,"sourceId":"local:source"})"),
      R"({"memoryGb":6,"syncSettings":true,"sourceId":"local:source","systemMemoryGb":16,"maxMemoryGb":14,"recommendedMemoryGb":6})");
  expect_resolved(check(), "null");  // nothing changed since the save
  // Neither the save nor the quiet check copies anything; the target gets its first options file
  // only after the source changes.
  EXPECT_FALSE(fs::exists(target / "options.txt"));

  write_file(source / "options.txt", "fov:0.25\n");
  // While any Java program runs the check waits, remembering nothing new.
  set_java_running_for_tests(true);
  // If this check recorded the new revision, the change to 0.25 would be lost and the next check
  // would answer null.
  expect_resolved(check(), "null");
  set_java_running_for_tests(false);
  expect_resolved(check(), R"({"updated":1,"unchanged":0,"skipped":[]})");
  EXPECT_EQ(read_file(target / "options.txt"), "fov:0.25\n");
  expect_resolved(check(), "null");

  // A deleted source file: nothing, and the old revision stays.
  fs::remove(source / "options.txt");
  expect_resolved(check(), "null");
  // The returning file is compared with the revision from before the deletion, so it counts as a
  // change.
  write_file(source / "options.txt", "fov:0.75\n");
  expect_resolved(check(), R"({"updated":1,"unchanged":0,"skipped":[]})");

  // Saving the same source again keeps the older revision, so an earlier change still counts.
  write_file(source / "options.txt", "fov:1\n");
  // Had this save recorded the revision again, the change to fov 1 would go unnoticed and the next
  // check would answer null.
  ASSERT_EQ(save_preferences(R"([6,true,"local:source"])").kind, Kind::resolve);
  expect_resolved(check(), R"({"updated":1,"unchanged":0,"skipped":[]})");

  // Switching sharing off clears the watch; switching it on records that moment.
  write_file(source / "options.txt", "fov:-1\n");
  // Unlike the repeated save above, going through "off" drops the old revision. The value -1 is
  // already in the file when sharing comes back on, so it is not seen as a change and the target
  // keeps 1.
  ASSERT_EQ(
      save_preferences(R"({"memoryGb":6,"syncSettings":false,"sourceId":"local:source"})").kind,
      Kind::resolve);
  ASSERT_EQ(
      save_preferences(R"({"memoryGb":6,"syncSettings":true,"sourceId":"local:source"})").kind,
      Kind::resolve);
  expect_resolved(check(), "null");
  EXPECT_EQ(read_file(target / "options.txt"), "fov:1\n");

  // A sync by command of the watched source moves the watch on: the next check stays quiet.
  write_file(source / "options.txt", "fov:0\n");
  expect_resolved(sync("local:source"), R"({"updated":1,"unchanged":0,"skipped":[]})");
  expect_resolved(check(), "null");

  // A failing sync during a check rejects it and keeps the revision, so the next check retries.
  write_file(source / "options.txt", "fov:0.1\n");
  // An unfinished JSON object makes the shared file unreadable. Deleting it is enough to recover,
  // since a missing shared file is simply created again.
  write_file(sibling() / "minecraft-preferences-v1.json", "{");
  expect_rejected(check(), kSharedDamaged);
  fs::remove(sibling() / "minecraft-preferences-v1.json");
  expect_resolved(check(), R"({"updated":1,"unchanged":0,"skipped":[]})");

  // The check gives way silently to another change or an active run.
  write_file(source / "options.txt", "fov:0.2\n");
  {
    // The held permit that makes the sync command refuse as busy only makes a check answer null.
    auto permit = app::try_modpack_change();
    expect_resolved(check(), "null");
  }
  activity_->active = true;
  expect_resolved(check(), "null");
  activity_->active = false;
  // The change to 0.2 was still pending after both quiet checks, so neither of them moved the
  // remembered revision.
  expect_resolved(check(), R"({"updated":1,"unchanged":0,"skipped":[]})");
}

TEST_F(SyncCommandsTest, AFreshWatchOnlyRecordsAndBrokenWatchesAnswerTheirSentences) {
  const fs::path source = add_modpack(own(), "source", "Source");
  add_modpack(own(), "target", "Target");
  write_file(source / "options.txt", "fov:0.5\n");
  // Writes the settings file directly and not through the save command, so the watch has no
  // revision of this source yet.
  ASSERT_TRUE(write_runtime_settings(sibling(), {6, true, std::string("local:source")}));
  // As after a restart: the first check only records where the source stands.
  expect_resolved(check(), "null");
  write_file(source / "options.txt", "fov:0.25\n");

  // From here on each command that touches the watch has to answer with its own sentence.
  sync_source_watch().mark_broken();
  expect_rejected(check(), kSourceNotChecked);
  expect_rejected(sync("local:source"), kSyncSourceNotUpdated);
  // That sync did happen; only its report is lost.
  EXPECT_EQ(read_file(own() / "instances" / "target" / "options.txt"), "fov:0.25\n");
  // The refusal concerns the watch alone: the settings are written before it, as the next line
  // shows by reading back a missing source.
  expect_rejected(save_preferences(R"({"memoryGb":6,"syncSettings":true})"), kWatchNotStarted);
  EXPECT_EQ(read_runtime_settings(sibling())->value(), (RuntimeSettings{6, true, std::nullopt}));
}

TEST_F(SyncCommandsTest, AJobThatFaultsAnswersItsCommandsSentenceAndFreesTheLock) {
  const fs::path source = add_modpack(own(), "source", "Source");
  write_file(source / "options.txt", "fov:0.5\n");
  // Pairs each command with the sentence it must give when its job fails, whatever the fault was.
  const struct {
    std::string command;
    std::string body;
    std::string_view sentence;
  } cases[] = {
      {"minecraft_runtime_preferences", "{}", "Could not load Minecraft launch preferences."},
      {"save_minecraft_runtime_preferences", R"({"settings":[4,true,"local:source"]})",
       "Could not save Minecraft launch preferences."},
      {"sync_minecraft_modpack_options", R"({"sourceId":"local:source"})",
       "Could not sync Minecraft settings."},
      {"check_minecraft_shared_settings", "{}", "Could not check shared Minecraft settings."},
  };
  for (const auto& c : cases) {
    // Arms a single failure, so it is set again for every command.
    test_hooks::fail_next_job();
    expect_rejected(call(c.command, c.body), c.sentence);
    // The permit taken here is a temporary that ends with the statement, so the next command finds
    // the lock free.
    EXPECT_TRUE(app::try_modpack_change()) << c.command;
  }
  // The failed save and the failed sync must leave no file of their own behind.
  EXPECT_FALSE(fs::exists(sibling() / "minecraft-runtime-settings-v1.json"));
  EXPECT_FALSE(fs::exists(sibling() / "minecraft-preferences-v1.json"));
  EXPECT_EQ(read_file(source / "options.txt"), "fov:0.5\n");
}

}  // namespace
}  // namespace orvel::runtime_preferences
