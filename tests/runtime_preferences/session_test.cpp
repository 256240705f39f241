/*
 * Runs the shared settings of a play session against real folders. Applying merges the values of
 * the shared JSON file into a modpack's options.txt and marks the folder busy; the session it
 * returns keeps a baseline of the settings at launch. Capture consumes that session, writes what
 * differs from the baseline to the shared file and frees the folder. The busy set and the shared
 * settings lock are process-wide, so the tests also check that a refusal or a capture leaves no
 * busy mark behind. Syncing between modpacks meets the same marks.
 */
#include <gtest/gtest.h>

#include <string>

#include "main/guards.hpp"
#include "runtime_preferences/shared_settings_file.hpp"
#include "runtime_preferences/shared_settings_session.hpp"
#include "runtime_preferences/shared_settings_sync.hpp"
#include "support.hpp"

namespace orvel::runtime_preferences {
namespace {

using namespace testing;

class SessionTest : public SettingsTest {
 protected:
  // Has to stay the path that write_shared of the fixture writes, as tests mix both ways of
  // reaching the file.
  fs::path shared_file() const { return sibling() / "minecraft-preferences-v1.json"; }

  // The result has two levels: an error means the launch is refused, while success with an empty
  // optional means there was nothing to do and no session exists. Tests therefore check the outer
  // and the inner value before they use the session.
  orvel::expected<std::optional<SharedSettingsSession>, std::string> apply(
      const fs::path& folder, std::string_view version = "1.20.1", bool enabled = true) {
    return apply_shared_settings(sibling(), own(), folder, version, enabled);
  }
  // The set is searched by canonical path, so the folder must exist or fs::canonical throws. A
  // lock that cannot be taken reads as not busy.
  bool busy(const fs::path& folder) {
    auto set = app::busy_instances().lock();
    return set && (*set)->contains(fs::canonical(folder));
  }
};

TEST_F(SessionTest, NothingHappensWhenOffOrUnsupported) {
  const fs::path pack = add_modpack(own(), "a", "A");
  write_file(pack / "options.txt", "fov:0.5\n");
  // With the sibling root in place, the missing shared file below shows that nothing was written,
  // not that there was no folder to write to.
  fs::create_directories(sibling());
  for (auto [version, enabled] :
       {std::pair{"1.20.1", false}, std::pair{"24w14a", true}, std::pair{"1.21-pre1", true}}) {
    auto applied = apply(pack, version, enabled);
    ASSERT_TRUE(applied) << version;
    // Sharing that is off or a version that is not supported counts as success without a session,
    // so neither stops a launch.
    EXPECT_FALSE(*applied) << version;
  }
  EXPECT_FALSE(fs::exists(shared_file()));
  EXPECT_FALSE(busy(pack));
}

TEST_F(SessionTest, FirstLaunchSeedsTheSharedFileAndCaptureTakesChanges) {
  const fs::path pack = add_modpack(own(), "a", "A");
  // The line endings are mixed on purpose: a rewrite that evened them out would fail the byte
  // comparison below.
  const std::string original = "version:3465\nfov:0.5\r\nmaxFps:120\nlang:en_us\n";
  write_file(pack / "options.txt", original);
  // Only the root is made here. Its missing shared file is what triggers seeding, while a missing
  // root would be refused.
  fs::create_directories(sibling());

  auto applied = apply(pack);
  ASSERT_TRUE(applied) << applied.error();
  ASSERT_TRUE(*applied);
  SharedSettingsSession session = std::move(**applied);
  // The version line is not shareable and stays out; the carriage return after 0.5 is not part of
  // the value.
  const OptionMap seeded{{"fov", "0.5"}, {"lang", "en_us"}, {"maxFps", "120"}};
  EXPECT_EQ(session.baseline(), seeded);
  // The shared values were just taken from this very file, so merging them back changes nothing
  // and neither a write nor a backup follows.
  EXPECT_EQ(read_file(pack / "options.txt"), original);
  EXPECT_FALSE(fs::exists(pack / ".orvel-settings-backups"));
  EXPECT_EQ(read_shared_settings(sibling())->values, seeded);
  EXPECT_TRUE(busy(pack));

  // A second run of the same folder while the first session lives.
  auto second = apply(pack);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), kInstanceAlreadyRunning);
  // The refused second apply must not clear a mark that belongs to the first session.
  EXPECT_TRUE(busy(pack));

  // The player changes the fov and drops maxFps; another modpack meanwhile shared guiScale.
  write_file(pack / "options.txt", "version:3465\nfov:0.25\r\nlang:en_us\n");
  write_shared(R"({"fov":"0.5","lang":"en_us","maxFps":"120","guiScale":"2"})");
  ASSERT_TRUE(capture_shared_settings(std::move(session)));
  // Only fov differs from the baseline, so 0.25 replaces 0.5. A line missing from options.txt is
  // no deletion, which keeps maxFps at 120, and guiScale survives because capture merges into the
  // current shared file instead of writing the baseline back.
  const OptionMap captured{
      {"fov", "0.25"}, {"guiScale", "2"}, {"lang", "en_us"}, {"maxFps", "120"}};
  EXPECT_EQ(read_shared_settings(sibling())->values, captured);
  // The moved-from session is still in scope, so it is the capture that freed the folder, not the
  // end of the test.
  EXPECT_FALSE(busy(pack));
}

TEST_F(SessionTest, SharedValuesComeInWithABackupAndLegacyCodes) {
  const fs::path modern = add_modpack(own(), "modern", "Modern");
  const fs::path legacy = add_modpack(own(), "legacy", "Legacy", "1.12.2");
  const fs::path fresh = add_modpack(own(), "fresh", "Fresh");
  write_file(modern / "options.txt", "fov:0.0\n");
  write_file(legacy / "options.txt", "key_key.jump:44\r\nfov:0.0\r\n");
  write_shared(R"({"fov":"0.5","key_key.jump":"key.keyboard.space"})");

  auto modern_session = apply(modern);
  ASSERT_TRUE(modern_session && *modern_session);
  // The fov line is rewritten where it stands, and the key the file lacked is added at the end.
  EXPECT_EQ(read_file(modern / "options.txt"), "fov:0.5\nkey_key.jump:key.keyboard.space\n");
  EXPECT_EQ(entries_of(modern / ".orvel-settings-backups").size(), 1u);

  auto legacy_session = apply(legacy, "1.12.2");
  ASSERT_TRUE(legacy_session && *legacy_session);
  // The stored name key.keyboard.space becomes code 57 for 1.12.2, and the CRLF endings stay.
  EXPECT_EQ(read_file(legacy / "options.txt"), "key_key.jump:57\r\nfov:0.5\r\n");
  // The baseline is in name form, so an unchanged run captures nothing new.
  EXPECT_EQ((*legacy_session)->baseline().at("key_key.jump"), "key.keyboard.space");
  // Code 42 reads as key.keyboard.left.shift, which differs from the baseline name, so the capture
  // stores the new name and no bare code reaches the shared file.
  write_file(legacy / "options.txt", "key_key.jump:42\r\nfov:0.5\r\n");
  ASSERT_TRUE(capture_shared_settings(std::move(**legacy_session)));
  EXPECT_EQ(read_shared_settings(sibling())->values.at("key_key.jump"), "key.keyboard.left.shift");

  // No options.txt yet: it is made of the shared values, without a backup.
  auto fresh_session = apply(fresh);
  ASSERT_TRUE(fresh_session && *fresh_session);
  // This apply runs after the legacy capture, so it already gets left shift instead of space.
  EXPECT_EQ(read_file(fresh / "options.txt"), "fov:0.5\nkey_key.jump:key.keyboard.left.shift\n");
  EXPECT_FALSE(fs::exists(fresh / ".orvel-settings-backups"));
}

// The game keeps vsync as "enableVsync"; shared files written earlier hold "useVsync". A stored
// file with either key still comes in at launch, and a change the player makes is taken back out.
TEST_F(SessionTest, SharedFilesWithEitherVsyncKeyKeepSyncing) {
  const fs::path pack = add_modpack(own(), "a", "A");
  write_file(pack / "options.txt", "enableVsync:true\nfov:0.0\n");
  write_shared(R"({"fov":"0.5","useVsync":"false"})");

  auto applied = apply(pack);
  ASSERT_TRUE(applied) << applied.error();
  ASSERT_TRUE(*applied);
  // The two keys are not mapped onto each other: enableVsync keeps the modpack's own value and
  // useVsync is added as a line of its own.
  EXPECT_EQ(read_file(pack / "options.txt"), "enableVsync:true\nfov:0.5\nuseVsync:false\n");
  write_file(pack / "options.txt", "enableVsync:false\nfov:0.5\nuseVsync:false\n");
  ASSERT_TRUE(capture_shared_settings(std::move(**applied)));
  // enableVsync was true in the baseline and is now false, so it enters the shared file, next to
  // the untouched useVsync.
  const OptionMap expected{{"enableVsync", "false"}, {"fov", "0.5"}, {"useVsync", "false"}};
  EXPECT_EQ(read_shared_settings(sibling())->values, expected);

  // Either key with a value that is no boolean is refused as before.
  for (const char* values : {R"({"useVsync":"TRUE"})", R"({"enableVsync":"1"})"}) {
    write_shared(values);
    auto refused = apply(pack);
    ASSERT_FALSE(refused) << values;
    EXPECT_EQ(refused.error(), kSharedUnsupported) << values;
  }
}

// Seeding depends on the file being absent, not on it having no values; otherwise an emptied
// shared file would fill up again at the next launch.
TEST_F(SessionTest, AnExistingEmptySharedFileIsNotSeeded) {
  const fs::path pack = add_modpack(own(), "a", "A");
  write_file(pack / "options.txt", "fov:0.5\n");
  write_shared("{}");
  auto applied = apply(pack);
  ASSERT_TRUE(applied && *applied);
  // The baseline still holds the modpack's own fov, so a later change to it can be noticed.
  EXPECT_TRUE((*applied)->baseline().size() == 1);
  EXPECT_TRUE(read_shared_settings(sibling())->values.empty());
  EXPECT_EQ(read_file(pack / "options.txt"), "fov:0.5\n");
}

TEST_F(SessionTest, RefusalsReleaseTheSession) {
  const fs::path pack = add_modpack(own(), "a", "A");
  write_file(pack / "options.txt", "fov:0.0\n");
  write_shared(R"({"fov":"0.5"})");

  // The game rewrites options.txt between the read and the write.
  test_hooks::set_before_options_replace(
      [&] { write_file(pack / "options.txt", "fov:0.0\nmaxFps:60\n"); });
  auto changed = apply(pack);
  // The hook refers to the local pack, so it is taken out once the one apply it is meant for has
  // run.
  test_hooks::set_before_options_replace({});
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error(), kSettingsChangedDuringPreparation);
  // What the game wrote in between survives; the merged text is dropped.
  EXPECT_EQ(read_file(pack / "options.txt"), "fov:0.0\nmaxFps:60\n");
  EXPECT_FALSE(busy(pack));

  write_file(shared_file(), "{broken");
  EXPECT_EQ(apply(pack).error(), kSharedDamaged);
  EXPECT_FALSE(busy(pack));
  EXPECT_EQ(read_file(pack / "options.txt"), "fov:0.0\nmaxFps:60\n");

  // A modpack folder reached through a link belongs to another place.
  const fs::path elsewhere = scratch() / "elsewhere" / "pack";
  // The link target exists, so the refusal below comes from the link and not from a missing
  // folder.
  fs::create_directories(elsewhere);
  fs::create_directory_symlink(elsewhere, own() / "instances" / "linked");
  EXPECT_EQ(apply(own() / "instances" / "linked").error(), kLinkedInstance);
  EXPECT_EQ(apply(own() / "instances" / "gone").error(), kInstanceDataUnavailable);
  EXPECT_EQ(apply_shared_settings(scratch() / "nowhere", own(), pack, "1.20.1", true).error(),
            kLauncherDataUnavailable);
  EXPECT_EQ(apply_shared_settings(sibling(), scratch() / "nowhere", pack, "1.20.1", true).error(),
            kInstancesUnavailable);

  // A faulted holder leaves the lock unusable for apply, capture and sync alike.
  fs::remove(shared_file());
  // With the damaged file gone this apply seeds a new one and succeeds. The session must be live
  // before the lock breaks, or there would be none to capture.
  auto session = apply(pack);
  ASSERT_TRUE(session && *session);
  shared_settings_lock().mark_broken();
  EXPECT_EQ(apply(add_modpack(own(), "b", "B")).error(), kSharedSettingsBusy);
  EXPECT_EQ(capture_shared_settings(std::move(**session)).error(), kSharedSettingsBusy);
  // Even a failed capture consumes the session and frees the folder, so the modpack can be
  // launched again.
  EXPECT_FALSE(busy(pack));
  EXPECT_EQ(sync_modpack_options(sibling(), pack, {}).error(), kSharedSettingsBusy);
}

TEST_F(SessionTest, CaptureWithoutOptionsFileWritesNothing) {
  const fs::path pack = add_modpack(own(), "a", "A");
  write_file(pack / "options.txt", "fov:0.5\n");
  ASSERT_TRUE(ensure_shared_settings_folder(sibling()));
  auto session = apply(pack);
  ASSERT_TRUE(session && *session);
  const std::string before = read_file(shared_file());
  fs::remove(pack / "options.txt");
  ASSERT_TRUE(capture_shared_settings(std::move(**session)));
  // A missing options.txt must not be read as every setting having been removed.
  EXPECT_EQ(read_file(shared_file()), before);
  EXPECT_FALSE(busy(pack));
}

TEST_F(SessionTest, SyncSkipsARunningTargetAndRefusesARunningSource) {
  const fs::path running = add_modpack(own(), "running", "Running");
  const fs::path source = add_modpack(own(), "source", "Source");
  write_file(running / "options.txt", "fov:0.0\n");
  write_file(source / "options.txt", "fov:0.5\n");
  ASSERT_TRUE(ensure_shared_settings_folder(sibling()));
  // Seeds the shared file with fov 0.0 and leaves the modpack marked as running for the sync
  // below.
  auto session = apply(running);
  ASSERT_TRUE(session && *session);

  auto report = sync_modpack_options(
      sibling(), source, {{running, "1.20.1", "Running"}, {source, "1.20.1", "Source"}});
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->skipped, std::vector<std::string>{"Running"});
  // The source is listed among its own targets but counts as neither updated nor unchanged.
  EXPECT_EQ(report->updated + report->unchanged, 0u);
  EXPECT_EQ(read_file(running / "options.txt"), "fov:0.0\n");
  // The source's 0.5 replaces the seeded 0.0 although no target was written.
  EXPECT_EQ(read_shared_settings(sibling())->values.at("fov"), "0.5");

  // A running target is merely skipped, but a running source fails the whole sync.
  EXPECT_EQ(sync_modpack_options(sibling(), running, {{source, "1.20.1", "Source"}}).error(),
            kCloseMinecraftBeforeSync);
}

}  // namespace
}  // namespace orvel::runtime_preferences
