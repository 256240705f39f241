/*
 * Covers the file layer that sessions and syncing rest on: reading a settings file, reading and
 * writing the shared JSON file, and replacing options.txt with a backup of its earlier text.
 * Refusals are told apart by error constants, and many checks then look at the disk to see that
 * nothing was changed. An options write goes in a fixed order, with the backup first and the
 * replacement last, and the cases stop it at different steps.
 */
#include <gtest/gtest.h>

#include <string>

#include <sys/stat.h>

#include "runtime_preferences/shared_settings_file.hpp"
#include "runtime_preferences/test_hooks.hpp"
#include "support.hpp"

namespace orvel::runtime_preferences {
namespace {

using namespace testing;

// One plain folder plays both the modpack and the shared root, as these functions take just a
// folder and need no instance file. A test starts with neither options.txt nor the shared file in
// it.
class SharedFileTest : public SettingsTest {
 protected:
  fs::path folder() const { return scratch() / "pack"; }
  fs::path options() const { return folder() / "options.txt"; }
  fs::path shared_file() const { return folder() / "minecraft-preferences-v1.json"; }
  void SetUp() override { fs::create_directories(folder()); }
};

TEST_F(SharedFileTest, SettingsFileCapsLinksAndFolders) {
  // A missing file is no error: the call succeeds with an empty optional, which callers can tell
  // from an empty text.
  EXPECT_EQ(read_settings_file(options()).value(), std::nullopt);

  write_file(options(), std::string(kSettingsFileCap, 'a'));
  ASSERT_TRUE(read_settings_file(options()));
  // The cap is inclusive: a file of exactly that size is read whole, and one more byte is refused
  // below.
  EXPECT_EQ(read_settings_file(options())->value().size(), kSettingsFileCap);

  write_file(options(), std::string(kSettingsFileCap + 1, 'a'));
  EXPECT_EQ(read_settings_file(options()).error(), kSettingsFileUnsafe);

  // The byte 0xff never occurs in UTF-8, so the file is unreadable as text, which is a different
  // error from a bad size or file type.
  write_file(options(), "fov:\xff\n");
  EXPECT_EQ(read_settings_file(options()).error(), kSettingsFileUnreadable);

  fs::remove(options());
  write_file(folder() / "elsewhere.txt", "fov:0.5\n");
  // The target holds valid settings, so only the link itself can be the reason for the refusal.
  fs::create_symlink(folder() / "elsewhere.txt", options());
  EXPECT_EQ(read_settings_file(options()).error(), kSettingsFileUnsafe);
  // Never replaced through the link, nor is the link itself swapped for a file.
  EXPECT_EQ(replace_settings_file(options(), "fov:1\n").error(), kSettingsFileUnsafe);
  EXPECT_TRUE(fs::is_symlink(options()));
  EXPECT_EQ(read_file(folder() / "elsewhere.txt"), "fov:0.5\n");

  fs::remove(options());
  fs::create_directory(options());
  EXPECT_EQ(read_settings_file(options()).error(), kSettingsFileUnsafe);
  EXPECT_EQ(replace_settings_file(options(), "fov:1\n").error(), kSettingsFileUnsafe);

  const fs::path fifo = folder() / "fifo.txt";
  // Opening a FIFO for reading normally blocks until a writer turns up. None does here, so the
  // refusal has to come without waiting, or the test would hang.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(read_settings_file(fifo).error(), kSettingsFileUnsafe);
  EXPECT_EQ(temporaries_in(folder()), std::vector<std::string>{});
}

TEST_F(SharedFileTest, SharedFileReadingRules) {
  // Missing: schema 1 with no values; written back as an empty "values" object.
  auto missing = read_shared_settings(folder());
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->schema, 1);
  EXPECT_TRUE(missing->values.empty());
  ASSERT_TRUE(write_shared_settings(folder(), *missing));
  // The exact bytes matter, including the missing line break at the end.
  EXPECT_EQ(read_file(shared_file()), "{\n  \"schema\": 1,\n  \"values\": {}\n}");

  const struct {
    const char* name;
    std::string text;
    // Empty when the text must be accepted; such a case has to carry fov 0.5, which the loop looks
    // up.
    std::optional<std::string_view> error;
  } cases[] = {
      {"extra member", R"({"values":{"fov":"0.5"},"schema":1,"note":[1,{"x":2}]})", std::nullopt},
      {"array form", R"([1,{"fov":"0.5"}])", std::nullopt},
      {"schema 2", R"({"schema":2,"values":{}})", kSharedUnsupported},
      {"bad value", R"({"schema":1,"values":{"fullscreen":"yes"}})", kSharedUnsupported},
      {"unshareable key", R"({"schema":1,"values":{"resourcePacks":"[]"}})", kSharedUnsupported},
      {"trailing comma", R"({"schema":1,"values":{},})", kSharedDamaged},
      {"duplicate member", R"({"schema":1,"schema":1,"values":{}})", kSharedDamaged},
      {"missing values", R"({"schema":1})", kSharedDamaged},
      {"schema as text", R"({"schema":"1","values":{}})", kSharedDamaged},
      {"schema 300", R"({"schema":300,"values":{}})", kSharedDamaged},
      {"value not text", R"({"schema":1,"values":{"fov":0.5}})", kSharedDamaged},
      {"text after the value", R"({"schema":1,"values":{}} x)", kSharedDamaged},
      {"not JSON", "schema=1", kSharedDamaged},
  };
  // Two kinds of refusal are kept apart. A well-formed file with another schema or with a value
  // that may not be shared is unsupported; broken JSON, a repeated or missing member or a wrong
  // type is damaged. Schema 2 falls in the first group, but 300 in the second. The array form
  // holds the schema and the values by position.
  for (const auto& c : cases) {
    write_file(shared_file(), c.text);
    auto read = read_shared_settings(folder());
    if (c.error) {
      ASSERT_FALSE(read) << c.name;
      EXPECT_EQ(read.error(), *c.error) << c.name;
      // A refused file keeps its bytes, so the player's data is not lost to an automatic reset.
      EXPECT_EQ(read_file(shared_file()), c.text) << "never repaired: " << c.name;
    } else {
      ASSERT_TRUE(read) << c.name << ": " << read.error();
      EXPECT_EQ(read->values.at("fov"), "0.5") << c.name;
    }
  }

  std::string many = R"({"schema":1,"values":{)";
  // Builds 129 entries, k0 to k128. The comma goes before each entry but the first, because a
  // trailing one would make the file damaged instead of unsupported.
  for (int i = 0; i < 129; ++i)
    many += (i ? "," : "") + std::string("\"k") + std::to_string(i) + "\":\"x\"";
  write_file(shared_file(), many + "}}");
  EXPECT_EQ(read_shared_settings(folder()).error(), kSharedUnsupported);
}

TEST_F(SharedFileTest, SharedFileIsWrittenInKeyOrder) {
  Shared shared;
  // The values are listed out of order here, so the sorted output below does not come from the
  // order they were given in.
  shared.values = {{"maxFps", "120"}, {"fov", "0.5"}, {"key_key.jump", "key.keyboard.space"}};
  ASSERT_TRUE(write_shared_settings(folder(), shared));
  EXPECT_EQ(read_file(shared_file()),
            "{\n  \"schema\": 1,\n  \"values\": {\n    \"fov\": \"0.5\",\n"
            "    \"key_key.jump\": \"key.keyboard.space\",\n    \"maxFps\": \"120\"\n  }\n}");
  EXPECT_EQ(read_shared_settings(folder())->values, shared.values);
}

TEST_F(SharedFileTest, OptionsWriteKeepsABackupPerWrite) {
  // An empty previous text makes no backup.
  ASSERT_TRUE(write_options_with_backup(folder(), "", "fov:0.5\n"));
  EXPECT_FALSE(fs::exists(folder() / ".orvel-settings-backups"));
  EXPECT_EQ(read_file(options()), "fov:0.5\n");

  // The second argument is the text the caller read earlier. It must still match the file, and it
  // is what goes into the backup.
  ASSERT_TRUE(write_options_with_backup(folder(), "fov:0.5\n", "fov:0.1\n"));
  // Puts the old text back so that the next write passes the match check and makes a second backup
  // with the same content.
  write_file(options(), "fov:0.5\n");
  ASSERT_TRUE(write_options_with_backup(folder(), "fov:0.5\n", "fov:0.2\n"));
  const auto backups = entries_of(folder() / ".orvel-settings-backups");
  ASSERT_EQ(backups.size(), 2u);
  // Equal content must still give separate names, or the second backup would overwrite the first.
  EXPECT_NE(backups[0], backups[1]);
  for (const auto& name : backups) {
    // Of the 48 characters, "options-" takes 8 and ".txt" 4, which leaves 36 to tell backups
    // apart.
    EXPECT_TRUE(name.starts_with("options-") && name.ends_with(".txt") && name.size() == 48)
        << name;
    EXPECT_EQ(read_file(folder() / ".orvel-settings-backups" / name), "fov:0.5\n");
  }
  EXPECT_EQ(read_file(options()), "fov:0.2\n");
}

TEST_F(SharedFileTest, OptionsWriteRefusals) {
  write_file(options(), "fov:0.5\n");
  // The file no longer holds what was read: nothing replaced, the backup kept.
  EXPECT_EQ(write_options_with_backup(folder(), "fov:0.1\n", "fov:1\n").error(),
            kSettingsChangedDuringPreparation);
  EXPECT_EQ(read_file(options()), "fov:0.5\n");
  EXPECT_EQ(entries_of(folder() / ".orvel-settings-backups").size(), 1u);

  // The earlier text matches the file this time, so the size alone causes the refusal. The cap is
  // the one used for reading, so a text that was written can also be read back.
  EXPECT_EQ(write_options_with_backup(folder(), "fov:0.5\n", std::string(kSettingsFileCap + 1, 'x'))
                .error(),
            kSettingsFileTooLarge);

  // The real backup folder from the first case has to go before a link can take its name.
  fs::remove_all(folder() / ".orvel-settings-backups");
  fs::create_directory(scratch() / "outside");
  fs::create_directory_symlink(scratch() / "outside", folder() / ".orvel-settings-backups");
  EXPECT_EQ(write_options_with_backup(folder(), "fov:0.5\n", "fov:1\n").error(),
            kBackupFolderLinked);
  // Nothing may be written through the link into a folder outside the modpack.
  EXPECT_TRUE(fs::is_empty(scratch() / "outside"));

  fs::remove(folder() / ".orvel-settings-backups");
  // A plain file in the place of the backup folder is refused with the same error as a link.
  write_file(folder() / ".orvel-settings-backups", "a file");
  EXPECT_EQ(write_options_with_backup(folder(), "fov:0.5\n", "fov:1\n").error(),
            kBackupFolderLinked);

  EXPECT_EQ(write_options_with_backup(scratch() / "no-such-pack", "fov:0.5\n", "fov:1\n").error(),
            kBackupNotCreated);

  // The plain file has to be removed first, or the call would stop at the folder check and not
  // reach the failing backup write.
  fs::remove(folder() / ".orvel-settings-backups");
  test_hooks::fail_next_backup_write();
  EXPECT_EQ(write_options_with_backup(folder(), "fov:0.5\n", "fov:1\n").error(), kBackupFailed);
  // A failed backup ends the call before the replacement, so options.txt is never changed without
  // a copy of its old text.
  EXPECT_EQ(read_file(options()), "fov:0.5\n");
  EXPECT_EQ(temporaries_in(folder()), std::vector<std::string>{});
}

}  // namespace
}  // namespace orvel::runtime_preferences
