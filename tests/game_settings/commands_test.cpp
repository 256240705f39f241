/*
 * Drives the game settings and game log commands through the command handler with JSON arguments
 * and compares the replies with exact text. The fixture's show and save build the arguments, and
 * the tests then read options.txt from disk to see what a save did or left alone. A save passes
 * the revision an earlier reply gave: "missing" when there is no file, otherwise the SHA-256 of
 * its bytes. Refusals are checked by their message as well as by the untouched file.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/crypto/hash.hpp"
#include "game_settings/options_file.hpp"
#include "main/guards.hpp"
#include "support.hpp"

namespace orvel::game_settings {
namespace {

using namespace testing;
using Kind = app::CommandReply::Kind;

class SettingsCommandsTest : public GameSettingsTest {
 protected:
  app::CommandReply show(std::string_view id) {
    return call("minecraft_game_settings", "{\"id\":" + json_string(id) + "}");
  }
  // The patch goes in as raw JSON, unlike the id and revision, so tests can send duplicate keys,
  // wrong types or the array form.
  app::CommandReply save(std::string_view id, std::string_view revision, std::string_view patch) {
    return call("save_minecraft_game_settings", "{\"id\":" + json_string(id) +
                                                    ",\"revision\":" + json_string(revision) +
                                                    ",\"patch\":" + std::string(patch) + "}");
  }
};

TEST_F(SettingsCommandsTest, ShowAndSaveThroughTheHandler) {
  const fs::path pack = add_modpack(sibling(), "pack");
  auto shown = show("existing:pack");
  EXPECT_EQ(shown.kind, Kind::resolve);
  EXPECT_EQ(
      shown.body,
      R"({"options":{"fullscreen":null,"vsync":null,"limitFps":null,"renderDistance":null,"fov":null,"masterVolume":null,"mouseSensitivity":null,"invertMouse":null},"revision":"missing","hasOptionsFile":false,"compatible":true})");

  // Starts from no file, so the revision is "missing". The field of view is stored on a scale
  // where 70 is 0 and 90 is 0.500, and the volume as a fraction, 35 becoming 0.35. The null vsync
  // adds no line.
  auto saved = save("existing:pack", "missing", R"({"fov":90,"vsync":null,"masterVolume":35})");
  EXPECT_EQ(saved.kind, Kind::resolve) << saved.body;
  EXPECT_EQ(read_file(pack / "options.txt"), "fov:0.500\nsoundCategory_master:0.35\n");
  // Computed from the bytes on disk, so the reply below must describe the file exactly as written.
  const std::string revision = core::sha256_hex(read_file(pack / "options.txt"));
  EXPECT_EQ(
      saved.body,
      R"({"options":{"fullscreen":null,"vsync":null,"limitFps":null,"renderDistance":null,"fov":90,"masterVolume":35,"mouseSensitivity":null,"invertMouse":null},"revision":")" +
          revision + R"(","hasOptionsFile":true,"compatible":true})");
  // A fresh read must give the same body as the save's reply, revision included.
  EXPECT_EQ(show("existing:pack").body, saved.body);

  // The array form: all eight values in field order, null for those left alone.
  saved = save("existing:pack", revision, "[true,null,null,16,null,null,null,null]");
  EXPECT_EQ(saved.kind, Kind::resolve) << saved.body;
  // Positions 1 and 4 of the array are fullscreen and renderDistance. Keys not yet in the file are
  // appended, and the two existing lines keep their place and text.
  EXPECT_EQ(read_file(pack / "options.txt"),
            "fov:0.500\nsoundCategory_master:0.35\nfullscreen:true\nrenderDistance:16\n");
  // The old revision is refused now.
  EXPECT_EQ(save("existing:pack", revision, R"({"fov":70})").body,
            json_string(kSettingsChangedOnDisk));
}

// Covers two stages of refusal: patches that cannot be read as the expected fields and types, and
// a readable value outside the allowed range. The file has a known text first, so a stray write
// would show.
TEST_F(SettingsCommandsTest, PatchesThatBreakTheReadingRulesNeverReachTheFile) {
  const fs::path pack = add_modpack(own(), "pack");
  write_file(pack / "options.txt", "fov:0.0\n");
  const std::string revision = core::sha256_hex("fov:0.0\n");
  const std::string prefix = "invalid args `patch` for command `save_minecraft_game_settings`: ";
  // Each cause is the text after the common prefix. 65536 is one more than a u16 can hold. In the
  // string case the message itself contains backslashes before the quotes, and json_string escapes
  // those once more for the comparison.
  const struct {
    const char* patch;
    std::string cause;
  } cases[] = {
      {R"({"gamma":1})",
       "unknown field `gamma`, expected one of `fullscreen`, `vsync`, `limitFps`, "
       "`renderDistance`, "
       "`fov`, `masterVolume`, `mouseSensitivity`, `invertMouse`"},
      {R"({"fov":90,"fov":91})", "duplicate field `fov`"},
      {R"({"fov":70.5})", "invalid type: floating point `70.5`, expected u16"},
      {R"({"fov":-1})", "invalid value: integer `-1`, expected u16"},
      {R"({"fov":65536})", "invalid value: integer `65536`, expected u16"},
      {R"({"fullscreen":"yes"})", "invalid type: string \\\"yes\\\", expected a boolean"},
      {"[null,null,null,null,null,null,null,null,null]",
       "invalid length 9, expected fewer elements in array"},
      {"[true,null,null,16]", "invalid length 4, expected struct GameOptions with 8 elements"},
  };
  for (const auto& c : cases) {
    const auto reply = save("local:pack", revision, c.patch);
    EXPECT_EQ(reply.kind, Kind::reject) << c.patch;
    EXPECT_EQ(reply.body, json_string(prefix + c.cause)) << c.patch;
  }
  // Without the patch key the message is a different one, about the missing key, even though the
  // revision is wrong too.
  EXPECT_EQ(call("save_minecraft_game_settings", R"({"id":"local:pack","revision":"x"})").body,
            json_string("command save_minecraft_game_settings missing required key patch"));
  // null is the same as leaving the field out.
  EXPECT_EQ(save("local:pack", revision, R"({"fov":null})").kind, Kind::resolve);
  // 120 fits a u16, so it passes the reading rules and is refused by the range check, which has
  // its own message.
  EXPECT_EQ(save("local:pack", revision, R"({"fov":120})").body, json_string(kSettingsOutOfRange));
  // The null patch above resolved, yet the text is unchanged and there is no backup: a patch that
  // sets nothing does not write.
  EXPECT_EQ(read_file(pack / "options.txt"), "fov:0.0\n");
  EXPECT_FALSE(fs::exists(pack / ".orvel-options-original.txt"));
}

TEST_F(SettingsCommandsTest, OldVersionsAreShownButNotSaved) {
  // One release number and one snapshot name, each in its own folder; the first character of the
  // version selects "old" or "snap".
  for (const char* version : {"1.12.2", "24w14a"}) {
    const fs::path pack = add_modpack(own(), version[0] == '1' ? "old" : "snap", version);
    write_file(pack / "options.txt", "fov:0.5\n");
    const std::string id = std::string("local:") + (version[0] == '1' ? "old" : "snap");
    const auto shown = show(id);
    EXPECT_NE(shown.body.find(R"("fov":90)"), std::string::npos) << shown.body;
    EXPECT_NE(shown.body.find(R"("compatible":false)"), std::string::npos) << shown.body;
    // The revision matches the file and 70 is a valid value, so the version is what causes the
    // refusal.
    EXPECT_EQ(save(id, core::sha256_hex("fov:0.5\n"), R"({"fov":70})").body,
              json_string(kEditingUnsupported));
    EXPECT_EQ(read_file(pack / "options.txt"), "fov:0.5\n");
  }
}

TEST_F(SettingsCommandsTest, CallerModpackAndLockRefusals) {
  const fs::path pack = add_modpack(own(), "pack");
  EXPECT_EQ(show("local:gone").body, json_string("That modpack is no longer available."));
  EXPECT_EQ(show("elsewhere:pack").body,
            json_string("The Minecraft modpack folder is unavailable."));
  // A folder in place of the file must be reported as unreadable, not as missing. It is removed
  // again because later checks need the path to be free.
  fs::create_directory(pack / "options.txt");
  EXPECT_EQ(show("local:pack").body, json_string(kSettingsUnreadable));
  fs::remove(pack / "options.txt");

  // The same id with a window labelled "other" gets the message for an unavailable folder, so the
  // reply does not reveal whether the modpack exists.
  auto foreign =
      app::testing::call_command(application(), "minecraft_game_settings", R"({"id":"local:pack"})",
                                 std::make_shared<app::testing::FakeWindow>("other"));
  EXPECT_EQ(foreign.reply.body, json_string("The Minecraft modpack folder is unavailable."));

  // The permit lives until the end of the test, so the save below meets a change already in
  // progress.
  auto permit = app::try_modpack_change();
  ASSERT_TRUE(permit);
  EXPECT_EQ(save("local:pack", "missing", R"({"fov":70})").body,
            json_string(app::kModpackChangeBusy));
  EXPECT_EQ(show("local:pack").kind, Kind::resolve);  // reading takes no lock
  EXPECT_FALSE(fs::exists(pack / "options.txt"));
}

TEST_F(SettingsCommandsTest, GameLogThroughTheHandler) {
  const fs::path pack = add_modpack(own(), "pack");
  // kind is inserted as raw JSON, so callers pass the quotes along with the word.
  auto log = [&](std::string_view kind) {
    return call("minecraft_game_log", R"({"id":"local:pack","kind":)" + std::string(kind) + "}");
  };
  // No log is a normal result, a resolved null, not an error.
  EXPECT_EQ(log(R"("latest")").body, "null");
  write_file(pack / "logs" / "latest.log", "[main/INFO]: Loaded\n");
  const auto latest = log(R"("latest")");
  EXPECT_EQ(latest.kind, Kind::resolve);
  // Compares only the start, because modifiedMs depends on when the file was written.
  EXPECT_TRUE(latest.body.starts_with(
      R"({"fileName":"latest.log","text":"[main/INFO]: Loaded\n","truncated":false,"modifiedMs":)"))
      << latest.body;
  EXPECT_EQ(log(R"("crash")").body, "null");
  EXPECT_EQ(log(R"("debug")").body,
            json_string("invalid args `kind` for command `minecraft_game_log`: unknown variant "
                        "`debug`, expected `latest` or `crash`"));
  EXPECT_EQ(call("minecraft_game_log", R"({"id":"local:gone","kind":"latest"})").body,
            json_string("That modpack is no longer available."));
}

}  // namespace
}  // namespace orvel::game_settings
