/*
 * Checks how options.txt is read into a snapshot, how a patch becomes key and value texts, and how
 * a save puts those texts back into the file. Parsing and formatting are tested on plain strings,
 * while OptionsSaveTest runs real saves in a modpack folder on disk. A save names the revision its
 * caller last saw, which is the SHA-256 of the file's bytes or the word "missing", and it is
 * refused when the file no longer matches. The save tests then compare whole files, backups and
 * leftover temporaries, so a change in a single byte shows up.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/crypto/hash.hpp"
#include "game_settings/options_file.hpp"
#include "game_settings/options_text.hpp"
#include "main/guards.hpp"
#include "support.hpp"

namespace orvel::game_settings {
namespace {

using namespace testing;
using Kind = app::CommandReply::Kind;

// An absent field means "leave this option alone", so a save with this patch rewrites only the fov
// lines.
GameOptions patch_of(std::optional<std::uint16_t> fov,
                     std::optional<std::uint16_t> volume = std::nullopt) {
  GameOptions patch;
  patch.fov = fov;
  patch.master_volume = volume;
  return patch;
}

TEST(OptionsParsing, ValuesRangesAndTheLastLine) {
  // The file stores fov as an offset from 70 in units of 40 degrees: 0.5 reads as 70 + 20 = 90 and
  // -1 as 30, while 1.5 would be 130 and reads as absent. Halves round up: -0.0125 is 69.5 and
  // gives 70, volume 0.125 is 12.5 percent and gives 13, and sensitivity 0.005 gives 1. A space on
  // either side of the key's text makes the line unusable, and a byte order mark or CRLF does not.
  const struct {
    const char* text;
    GameOptions expected;
  } cases[] = {
      {"fov:0.5\n", {.fov = 90}},
      {"fov:-1\n", {.fov = 30}},
      {"fov:1.5\n", {}},
      {"fov: 0.5\n", {}},
      {" fov:0.5\n", {}},
      {"fov:0.5\nfov:nope\n", {}},  // the last line decides, even when it reads as absent
      {"fov:-0.0125\n", {.fov = 70}},
      {"maxFps:261\nrenderDistance:1\nenableVsync:TRUE\n", {}},
      {"maxFps:+260\nrenderDistance:32\nenableVsync:false\n",
       {.vsync = false, .limit_fps = 260, .render_distance = 32}},
      {"soundCategory_master:0.125\nmouseSensitivity:0.005\n",
       {.master_volume = 13, .mouse_sensitivity = 1}},
      {"\xEF\xBB\xBF"
       "fullscreen:true\r\ninvertYMouse:false\r\n",
       {.fullscreen = true, .invert_mouse = false}},
      {"renderDistance:12", {.render_distance = 12}},
  };
  for (const auto& c : cases) {
    const auto snapshot = parse_game_settings(std::string(c.text), true);
    EXPECT_EQ(snapshot.options, c.expected) << c.text;
    // The hash covers the raw text, byte order mark and line endings included, so a change that
    // leaves every option equal still gives a new revision.
    EXPECT_EQ(snapshot.revision, core::sha256_hex(c.text));
    EXPECT_TRUE(snapshot.has_options_file);
  }
  const auto missing = parse_game_settings(std::nullopt, false);
  EXPECT_EQ(missing.revision, "missing");
  EXPECT_FALSE(missing.has_options_file);
  // Absent options are written as null instead of being left out, and the comparison by text also
  // fixes the order of the keys.
  EXPECT_EQ(
      encode_game_settings_snapshot(missing),
      R"({"options":{"fullscreen":null,"vsync":null,"limitFps":null,"renderDistance":null,"fov":null,"masterVolume":null,"mouseSensitivity":null,"invertMouse":null},"revision":"missing","hasOptionsFile":false,"compatible":false})");
}

TEST(OptionsParsing, EditableVersions) {
  // A leading plus sign passes because the number parser accepts one, and a third part is
  // optional.
  for (const char* yes : {"1.16", "1.20.1", "26.1", "+1.16", "1.16.5", "30.0.1"}) {
    EXPECT_TRUE(options_editing_supported(yes)) << yes;
  }
  // This is not a plain "1.16 or later" comparison, since 2.0 is refused. A version needs at least
  // two numeric parts, so "1" and "26" fail, as do suffixes, snapshot names and a trailing dot. In
  // "1.65536" the second part no longer fits 16 bits.
  for (const char* no :
       {"1.15.2", "2.0", "1", "1.21.5-rc1", "25w14a", "1.16.", "26", "", "1.65536", "1.16.x"}) {
    EXPECT_FALSE(options_editing_supported(no)) << no;
  }
}

TEST(OptionsParsing, ChangesAreFormattedInTheFileOrder) {
  GameOptions patch{.fullscreen = true,
                    .vsync = false,
                    .limit_fps = 60,
                    .render_distance = 8,
                    .fov = 69,
                    .master_volume = 5,
                    .mouse_sensitivity = 100,
                    .invert_mouse = true};
  // The result is an ordered list because new lines are appended to the file in this order. Fov 69
  // becomes (69 - 70) / 40 = -0.025, and percentages are divided by 100 and written with two
  // decimals.
  const std::vector<std::pair<std::string, std::string>> expected{
      {"fullscreen", "true"},       {"enableVsync", "false"}, {"maxFps", "60"},
      {"renderDistance", "8"},      {"fov", "-0.025"},        {"soundCategory_master", "0.05"},
      {"mouseSensitivity", "1.00"}, {"invertYMouse", "true"}};
  EXPECT_EQ(option_changes(patch), expected);
  // One degree is 1 / 40 = 0.025, so three decimals hold each whole degree exactly and a saved
  // value reads back unchanged.
  for (auto [fov, text] : {std::pair{70, "0.000"}, std::pair{90, "0.500"}, std::pair{71, "0.025"},
                           std::pair{30, "-1.000"}, std::pair{110, "1.000"}}) {
    EXPECT_EQ(option_changes(patch_of(fov)).at(0).second, text) << fov;
  }
}

class OptionsSaveTest : public GameSettingsTest {
 protected:
  void SetUp() override { pack_ = add_modpack(own(), "pack"); }
  fs::path options() const { return pack_ / "options.txt"; }
  fs::path backup() const { return pack_ / ".orvel-options-original.txt"; }
  // Computed from the disk on each call, so it is the revision an editor would hold if it had
  // loaded the file at this moment.
  std::string revision() const {
    return fs::exists(options()) ? core::sha256_hex(read_file(options())) : "missing";
  }
  // Takes the revision right before saving, so a refusal seen through this helper comes from
  // something other than a stale revision. Tests of stale revisions call save_game_settings
  // directly.
  orvel::expected<GameSettingsSnapshot, std::string> save(const GameOptions& patch) {
    return save_game_settings(pack_, revision(), patch);
  }
  // Files ending in .tmp that a save left in the pack folder; the list has to be empty after
  // successful and refused saves alike.
  std::vector<std::string> temporaries() const {
    std::vector<std::string> found;
    for (const auto& name : entries_of(pack_)) {
      if (name.ends_with(".tmp")) found.push_back(name);
    }
    return found;
  }
  fs::path pack_;
};

TEST_F(OptionsSaveTest, RewritesOnlyChangedLinesAndKeepsTheFirstBackup) {
  // A rewritten line keeps its own ending, even when that is none, and an appended line first
  // closes an unfinished last line. With a repeated key each copy is rewritten, so it does not
  // matter which one a reader picks. The line " fov:0.2" stays because its key starts with a space
  // and is therefore another key.
  const struct {
    const char* name;
    std::string before;
    GameOptions patch;
    std::string after;
  } cases[] = {
      {"appended in order, own ending added first",
       "lang:en_us",
       {.limit_fps = 60, .fov = 90},
       "lang:en_us\nmaxFps:60\nfov:0.500\n"},
      {"crlf kept, a lone lf line keeps lf",
       "fov:0.0\nlang:en_us\r\n",
       {.limit_fps = 30, .fov = 110},
       "fov:1.000\nlang:en_us\r\nmaxFps:30\r\n"},
      {"mark kept, nothing after it",
       "\xEF\xBB\xBF",
       {.fov = 70},
       "\xEF\xBB\xBF"
       "fov:0.000\n"},
      {"repeated key, unknown keys, a spaced key",
       "fov:0.1\nzzz:1\n fov:0.2\nfov:0.3\n",
       {.fov = 90},
       "fov:0.500\nzzz:1\n fov:0.2\nfov:0.500\n"},
      {"last line without ending rewritten without one",
       "x:1\nfov:0.1",
       {.fov = 90},
       "x:1\nfov:0.500"},
  };
  for (const auto& c : cases) {
    // A save keeps a backup it finds, so without this removal the second case would still see the
    // first case's text.
    fs::remove(backup());
    write_file(options(), c.before);
    auto saved = save(c.patch);
    ASSERT_TRUE(saved) << c.name << ": " << saved.error();
    EXPECT_EQ(read_file(options()), c.after) << c.name;
    EXPECT_EQ(read_file(backup()), c.before) << c.name;
    EXPECT_EQ(saved->revision, core::sha256_hex(c.after)) << c.name;
    EXPECT_TRUE(saved->compatible);
  }

  // Later saves never touch the first backup.
  write_file(options(), "fov:0.0\n");
  ASSERT_TRUE(save(patch_of(90)));
  ASSERT_TRUE(save(patch_of(30)));
  // This is the text from before the last case of the loop, although the file has been replaced
  // and saved twice since then.
  EXPECT_EQ(read_file(backup()), "x:1\nfov:0.1");
  EXPECT_EQ(read_file(options()), "fov:-1.000\n");
  EXPECT_EQ(temporaries(), std::vector<std::string>{});
}

TEST_F(OptionsSaveTest, RealFileKeepsEveryOtherByte) {
  // A file the game itself wrote: CRLF endings, many keys this editor does not know.
  const std::string real =
      read_file(ORVEL_SOURCE_DIR "/tests/game_settings/data/options-1.20.1.txt");
  ASSERT_FALSE(real.empty());
  write_file(options(), real);
  const auto before = parse_game_settings(real, true).options;
  EXPECT_EQ(before, (GameOptions{.fullscreen = false,
                                 .vsync = true,
                                 .limit_fps = 120,
                                 .render_distance = 12,
                                 .fov = 70,
                                 .master_volume = 100,
                                 .mouse_sensitivity = 50,
                                 .invert_mouse = false}));
  auto saved = save({.render_distance = 16, .fov = 90});
  ASSERT_TRUE(saved) << saved.error();
  std::string expected = real;
  // The newline in front ties the match to the start of a line, and the counts 10 and 20 are the
  // lengths of the searched texts, with each escape as one character. If a line were not found,
  // replace would throw and fail the test.
  expected.replace(expected.find("\nfov:0.0\r\n"), 10, "\nfov:0.500\r\n");
  expected.replace(expected.find("\nrenderDistance:12\r\n"), 20, "\nrenderDistance:16\r\n");
  EXPECT_EQ(read_file(options()), expected);
  EXPECT_EQ(read_file(backup()), real);
}

TEST_F(OptionsSaveTest, NothingIsWrittenWhenNothingChanges) {
  write_file(options(), "fov:0.500\r\n");
  // An empty patch still returns a full snapshot of the file, so the caller can use the result
  // without reading again.
  auto empty = save({});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->options.fov, 90);
  // Fov 90 is formatted as "0.500", which is what the file already holds, so there is no write and
  // hence no backup.
  auto same = save(patch_of(90));
  ASSERT_TRUE(same);
  EXPECT_FALSE(fs::exists(backup()));
  // A different text of the same value is a change.
  write_file(options(), "fov:0.5\n");
  // The comparison is between texts and not values: "0.5" and "0.500" both mean 90, yet the line
  // is rewritten and the old file backed up.
  ASSERT_TRUE(save(patch_of(90)));
  EXPECT_EQ(read_file(options()), "fov:0.500\n");
  EXPECT_EQ(read_file(backup()), "fov:0.5\n");
}

TEST_F(OptionsSaveTest, AMissingFileIsCreatedWithoutBackup) {
  // The revision "missing" states that the caller saw no file. The new file holds just the patched
  // options, with LF endings, and there is no original to back up.
  auto saved = save_game_settings(pack_, "missing", {.fullscreen = false, .fov = 70});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(read_file(options()), "fullscreen:false\nfov:0.000\n");
  EXPECT_FALSE(fs::exists(backup()));
  EXPECT_EQ(temporaries(), std::vector<std::string>{});
}

TEST_F(OptionsSaveTest, Refusals) {
  write_file(options(), "fov:0.0\n");
  // The right hash in capital letters is still a mismatch, because revisions are compared as exact
  // text.
  const std::string upper = [&] {
    std::string r = revision();
    for (char& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return r;
  }();
  EXPECT_EQ(save_game_settings(pack_, upper, patch_of(90)).error(), kSettingsChangedOnDisk);
  EXPECT_EQ(save_game_settings(pack_, "missing", patch_of(90)).error(), kSettingsChangedOnDisk);
  // Out-of-range values are refused and not clamped: 261 frames and 111 degrees lie one past 260
  // and 110, which other tests here accept.
  for (const GameOptions& patch :
       {GameOptions{.limit_fps = 9}, GameOptions{.limit_fps = 261},
        GameOptions{.render_distance = 33}, GameOptions{.fov = 29}, GameOptions{.fov = 111},
        GameOptions{.master_volume = 101}, GameOptions{.mouse_sensitivity = 101}}) {
    EXPECT_EQ(save(patch).error(), kSettingsOutOfRange);
  }

  // The game rewrites the file after the revision check: refused, its bytes kept.
  set_before_options_compare_for_tests([&] { write_file(options(), "fov:0.25\n"); });
  // Read before the hook fires inside the save, so the first revision check passes and only the
  // later comparison can notice the new bytes.
  const std::string shown = revision();
  EXPECT_EQ(save_game_settings(pack_, shown, patch_of(90)).error(), kSettingsChangedOnDisk);
  EXPECT_EQ(read_file(options()), "fov:0.25\n");
  EXPECT_EQ(read_file(backup()), "fov:0.0\n");  // made earlier in that save, and kept
  // A file that appears while a save creates the first one.
  fs::remove(options());
  set_before_options_compare_for_tests([&] { write_file(options(), "lang:en_us\n"); });
  // Creating the first file must not replace one that turned up in the meantime, so the same
  // refusal applies as for a changed file.
  EXPECT_EQ(save_game_settings(pack_, "missing", patch_of(90)).error(), kSettingsChangedOnDisk);
  // The hook refers to this test object and would rewrite the file in each later save, so it has
  // to be cleared before the next cases and before the test ends.
  set_before_options_compare_for_tests({});
  EXPECT_EQ(read_file(options()), "lang:en_us\n");

  // Unusable files and backup names.
  fs::remove(backup());
  // A folder under the backup's name means no original can be kept there, and the save gives up
  // instead of going on without a backup.
  fs::create_directory(backup());
  EXPECT_EQ(save(patch_of(90)).error(), kSettingsNotSaved);
  fs::remove(backup());
  // The file is two bytes under the cap and can be read, but appending "fov:0.500\n" adds ten
  // bytes and ends eight over it.
  write_file(options(), std::string(kOptionsFileCap - 3, 'x') + "\n");
  EXPECT_EQ(save(patch_of(90)).error(), kSettingsNotSaved);  // the new content would be too large
  write_file(options(), std::string(kOptionsFileCap + 1, 'x'));
  // The revision "x" matches nothing, yet the error is about reading, which shows that the file is
  // read before revisions are compared.
  EXPECT_EQ(save_game_settings(pack_, "x", patch_of(90)).error(), kSettingsUnreadable);
  // The byte C3 opens a two-byte UTF-8 sequence and a newline cannot continue it, so the text is
  // not valid UTF-8.
  write_file(options(), "fov:\xc3\n");
  EXPECT_EQ(read_options_file(options()).error(), kSettingsUnreadable);
  fs::remove(options());
  write_file(pack_ / "real.txt", "fov:0\n");
  // The link's target would read well on its own; the link itself is the reason for the refusal,
  // and it is left in place.
  fs::create_symlink(pack_ / "real.txt", options());
  EXPECT_EQ(read_options_file(options()).error(), kSettingsUnreadable);
  EXPECT_TRUE(fs::is_symlink(options()));
  EXPECT_EQ(temporaries(), std::vector<std::string>{});
}

TEST(OptionsText, NumberGrammars) {
  EXPECT_EQ(parse_whole_number("+12"), 12u);
  EXPECT_EQ(parse_whole_number("-1"), std::nullopt);
  EXPECT_EQ(parse_whole_number("+"), std::nullopt);
  // The second argument is the largest value accepted; without it the limit is that of 32 unsigned
  // bits.
  EXPECT_EQ(parse_whole_number("65536", 65535), std::nullopt);
  EXPECT_EQ(parse_whole_number("4294967295"), 4294967295u);
  EXPECT_EQ(parse_whole_number("4294967296"), std::nullopt);
  EXPECT_EQ(parse_signed_number("-2147483648"), INT32_MIN);
  EXPECT_EQ(parse_signed_number("2147483648"), std::nullopt);
  EXPECT_EQ(parse_decimal("+.5e1"), 5.0);
  EXPECT_EQ(parse_decimal("1E-2"), 0.01);
  // A decimal too large for a double becomes an infinity and still counts as a number, so callers
  // need their own range check.
  EXPECT_EQ(parse_decimal("-1e400"), -INFINITY);
  // With only zeros as digits the result is 0, however large the exponent is.
  EXPECT_EQ(parse_decimal("0.0000e-99999999999"), 0.0);
  for (const char* bad : {"", ".", "e5", "1e", "0x10", " 1", "1 ", "1,5", "--1", "1.2.3"}) {
    EXPECT_EQ(parse_decimal(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace orvel::game_settings
