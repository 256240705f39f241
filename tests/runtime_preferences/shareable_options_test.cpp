/*
 * Checks the rules that work on text alone, without touching files. A version string is sorted
 * into a class, and that class decides whether key bindings are written as old numeric codes or as
 * names. Reading turns lines of options.txt into shareable pairs, dropping what fails the rule of
 * its key; merging goes the other way and puts shared values into an existing text while leaving
 * other bytes alone. Names are the stored form, so codes appear only at the edge to legacy
 * modpacks.
 */
#include <gtest/gtest.h>

#include <string>

#include "runtime_preferences/shareable_options.hpp"

namespace orvel::runtime_preferences {
namespace {

// The border between legacy and modern lies between 1.12 and 1.13, and 26 counts as modern even
// without a second number. Numbers are compared as numbers, not as text, and may carry a plus
// sign, so "+1.+20" reads as 1.20. An empty part, as in "1..2" or "1.20.", makes the version
// unsupported, as does a suffix such as "-rc1".
TEST(SharedVersionClass, ReleasesSnapshotsAndNewNumbering) {
  const struct {
    const char* version;
    SharedVersionClass expected;
  } cases[] = {
      {"1.12.2", SharedVersionClass::legacy},      {"1.0", SharedVersionClass::legacy},
      {"1.8.9", SharedVersionClass::legacy},       {"1.13", SharedVersionClass::modern},
      {"1.21.4", SharedVersionClass::modern},      {"26.1", SharedVersionClass::modern},
      {"26", SharedVersionClass::modern},          {"+1.+20", SharedVersionClass::modern},
      {"1", SharedVersionClass::unsupported},      {"25.1", SharedVersionClass::unsupported},
      {"2.0", SharedVersionClass::unsupported},    {"1.20.1-rc1", SharedVersionClass::unsupported},
      {"24w14a", SharedVersionClass::unsupported}, {"", SharedVersionClass::unsupported},
      {"1..2", SharedVersionClass::unsupported},   {"1.-3", SharedVersionClass::unsupported},
      {"1.20.", SharedVersionClass::unsupported},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shared_version_class(c.version), c.expected) << c.version;
  }
}

TEST(ShareableOptions, ValueRulesPerKey) {
  const struct {
    const char* key;
    const char* value;
    bool shareable;
  } cases[] = {
      {"fov", "0.5", true},
      {"fov", " 0.5", false},
      {"fov", "1.5", false},
      {"fov", "-1", true},
      {"fov", "-1e0", true},
      {"fov", "0x1p-1", false},
      {"fov", "nan", false},
      {"gamma", "1e-400", true},  // reads as zero
      {"gamma", "inf", false},
      {"gamma", ".5", true},
      {"gamma", "1.", true},
      {"gamma", "-0.0", true},
      {"maxFps", "260", true},
      {"maxFps", "261", false},
      {"maxFps", "-10", false},
      {"maxFps", "+120", true},
      {"renderDistance", "1", false},
      {"guiScale", "4", true},
      {"particles", "3", false},
      {"lang", "en_us", true},
      {"lang", "en-us", false},
      {"lang", "en", false},
      {"lang", "abcdefghijklmnopq", false},
      {"mainHand", "left", true},
      {"mainHand", "Left", false},
      {"fullscreen", "true", true},
      {"fullscreen", "TRUE", false},
      {"enableVsync", "false", true},
      {"useVsync", "true", true},
      {"useVsync", "yes", false},
      {"key_key.jump", "key.keyboard.space", true},
      {"key_key.jump", "key.unknown", true},
      {"key_key.jump", "key.mouse.left", true},
      {"key_key.jump", "key.keyboard.Space", false},
      {"key_key.jump", "57", false},  // stored values are names; codes only come from old files
      {"key_key.hotbar.9", "key.keyboard.9", true},
      {"unknownKey", "true", false},
      {"resourcePacks", "[]", false},
      {"lang", "en_us\x7f", false},
      {"key_key.jump", "key.keyboard.\xc2\x85", false},
  };
  // The last two rows of the table end in control characters, DEL and the UTF-8 form of U+0085,
  // which must not get into a shared value.
  for (const auto& c : cases) {
    EXPECT_EQ(is_shareable_option(c.key, c.value), c.shareable) << c.key << ":" << c.value;
  }
  // The prefix "key.keyboard." has 13 characters, so 116 more make 129, one too many, while 115
  // make exactly 128 and pass.
  EXPECT_FALSE(is_shareable_option("key_key.jump", "key.keyboard." + std::string(116, 'a')));
  EXPECT_TRUE(is_shareable_option("key_key.jump", "key.keyboard." + std::string(115, 'a')));
}

// Codes are looked up in a table: 57 gives key.keyboard.space, -100 the left mouse button and 0
// key.unknown. A code outside the table, such as 999, or one too large for a 32-bit integer gives
// no pair instead of a made-up name.
TEST(ShareableOptions, LegacyKeyCodesBecomeNamesWhenRead) {
  const struct {
    const char* line;
    // Empty when the line gives nothing to share, be it for a missing colon, a refused value or a
    // blank inside the key.
    std::optional<std::pair<std::string, std::string>> pair;
  } cases[] = {
      {"key_key.jump:57",
       std::pair<std::string, std::string>{"key_key.jump", "key.keyboard.space"}},
      {"key_key.attack:-100",
       std::pair<std::string, std::string>{"key_key.attack", "key.mouse.left"}},
      {"key_key.jump:0", std::pair<std::string, std::string>{"key_key.jump", "key.unknown"}},
      {"key_key.jump:+57",
       std::pair<std::string, std::string>{"key_key.jump", "key.keyboard.space"}},
      {"key_key.jump:999", std::nullopt},
      {"key_key.jump:", std::nullopt},
      {"key_key.jump:+", std::nullopt},
      {"key_key.jump:99999999999", std::nullopt},
      {"key_key.jump", std::nullopt},
      {"fov:0.25", std::pair<std::string, std::string>{"fov", "0.25"}},
      {"fov :0.25", std::nullopt},
      {"lang:en_us:x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(shareable_option_of_line(c.line), c.pair) << c.line;
}

TEST(ShareableOptions, TextSkipsMarkHandlesEndingsAndLaterLinesWin) {
  // The literal is split after the marks because the f of fov is a hex digit and would otherwise
  // be read as part of the \xBF escape.
  const auto map = shareable_options_of_text(
      "\xEF\xBB\xBF\xEF\xBB\xBF"
      "fov:0.1\r\nmaxFps:120\nfov:0.2\r\nversion:3465\ngamma:7\nlang:en_us");
  // The later fov line wins with 0.2. The version line is not shareable and gamma 7 is refused,
  // yet neither stops the lines after it from being read.
  const OptionMap expected{{"fov", "0.2"}, {"lang", "en_us"}, {"maxFps", "120"}};
  EXPECT_EQ(map, expected);
}

TEST(ShareableOptions, TargetValuesForLegacyAndModernModpacks) {
  EXPECT_EQ(option_for_target("key_key.jump", "key.keyboard.space", SharedVersionClass::legacy),
            "57");
  EXPECT_EQ(option_for_target("key_key.attack", "key.mouse.left", SharedVersionClass::legacy),
            "-100");
  EXPECT_EQ(option_for_target("key_key.jump", "key.keyboard.space", SharedVersionClass::modern),
            "key.keyboard.space");
  // A name the old code table does not know stays out of an old modpack.
  EXPECT_EQ(option_for_target("key_key.jump", "key.keyboard.world.1", SharedVersionClass::legacy),
            std::nullopt);
  // Only key bindings change form between the classes; other values pass as they are.
  EXPECT_EQ(option_for_target("fov", "0.5", SharedVersionClass::legacy), "0.5");
  // The value is checked again on the way out, so an fov of 2 is held back even for a modern
  // target.
  EXPECT_EQ(option_for_target("fov", "2", SharedVersionClass::modern), std::nullopt);
}

TEST(MergeSharedOptions, KeepsEveryUnchangedByte) {
  // Keys that a text lacks are appended in key order, fov before maxFps.
  const OptionMap values{{"fov", "0.5"}, {"maxFps", "120"}};
  const struct {
    const char* name;
    std::string text;
    std::string expected;
  } cases[] = {
      {"crlf", "fov:0.0\r\nlang:en_us\r\n", "fov:0.5\r\nlang:en_us\r\nmaxFps:120\r\n"},
      {"lf", "fov:0.0\nlang:en_us\n", "fov:0.5\nlang:en_us\nmaxFps:120\n"},
      {"mixed: own endings kept, CRLF appended", "fov:0.0\nlang:en_us\r\n",
       "fov:0.5\nlang:en_us\r\nmaxFps:120\r\n"},
      {"no final line ending", "lang:en_us", "lang:en_us\nfov:0.5\nmaxFps:120\n"},
      {"empty", "", "fov:0.5\nmaxFps:120\n"},
      {"only a mark", "\xEF\xBB\xBF",
       "\xEF\xBB\xBF"
       "fov:0.5\nmaxFps:120\n"},
      {"mark kept",
       "\xEF\xBB\xBF"
       "fov:0\n",
       "\xEF\xBB\xBF"
       "fov:0.5\nmaxFps:120\n"},
      {"repeated key rewritten twice, not appended", "fov:0\nx:1\nfov:1\n",
       "fov:0.5\nx:1\nfov:0.5\nmaxFps:120\n"},
      {"unknown and odd lines stay", "weird line\n fov:9\n:\nmaxFps:30",
       "weird line\n fov:9\n:\nmaxFps:120\nfov:0.5\n"},
      {"last line without ending rewritten without one", "maxFps:30", "maxFps:120\nfov:0.5\n"},
  };
  // The line ending for appended lines comes from the text: one CRLF anywhere is enough to choose
  // CRLF, and a text without one gets LF. A last line with no ending gets one only if something
  // follows it. The blank before " fov:9" makes it another key, so that line stays and a real fov
  // line is appended. A repeated key is rewritten at each place, so whichever line a reader
  // prefers, the value is the same.
  for (const auto& c : cases) {
    EXPECT_EQ(merge_shared_options(c.text, values, SharedVersionClass::modern), c.expected)
        << c.name;
  }
  // With no values to merge, the text comes back byte for byte.
  EXPECT_EQ(merge_shared_options("fov:0\r\n", {}, SharedVersionClass::modern), "fov:0\r\n");
}

// key.keyboard.world.1 has no old code, so the sneak line keeps its own 42; writing the name would
// put a form into the file that legacy modpacks do not use.
TEST(MergeSharedOptions, LegacyTargetsGetCodesAndKeepUnknownNames) {
  const OptionMap values{{"key_key.jump", "key.keyboard.space"},
                         {"key_key.sneak", "key.keyboard.world.1"}};
  EXPECT_EQ(merge_shared_options("key_key.jump:44\nkey_key.sneak:42\n", values,
                                 SharedVersionClass::legacy),
            "key_key.jump:57\nkey_key.sneak:42\n");
}

}  // namespace
}  // namespace orvel::runtime_preferences
