// The naming rules of content files and the choice of a release's file, as tables of cases.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mod_install/file_names.hpp"
#include "mod_install/release_file.hpp"

namespace orvel::mod_install {
namespace {

// Checks two sets of rules through tables: which names a content file may have, and which file of
// a release is picked. The name cases go straight to functions that answer yes, no or a list of
// loaders. The file cases build a release in memory from `good_file` and `release_of`, often with
// one field changed, and then look at the chosen file or at the sentence that refuses. Every case
// starts from fresh values, so their order does not matter.
struct NameCase {
  std::string name;
  std::string extension;
  bool safe;
};

// `count` copies of "é" (two bytes each) before ".jar".
std::string wide_name(std::size_t total_bytes) {
  std::string name;
  // Takes off the 4 bytes of ".jar", so `total_bytes` must be at least 4 or the unsigned
  // subtraction wraps. For 181 the body is 177 bytes: 88 two-byte letters and one "a".
  const std::size_t body = total_bytes - 4;
  for (std::size_t i = 0; i < body / 2; ++i) name += "\u00E9";
  if (body % 2) name += "a";
  return name + ".jar";
}

// Device names are matched on the part before the first dot, ignoring letter case and trailing
// white space: "nul.tar.jar" and "Con .jar" are refused, "com10.jar" is not. The extension must be
// the one asked for, in either letter case, so "pack.zip" passes for "zip" and fails for "jar".
TEST(ContentFileNames, SafeNamesFollowEveryRule) {
  const std::vector<NameCase> cases = {
      {"con.jar", "jar", false},
      {"nul.tar.jar", "jar", false},
      {"com1.jar", "jar", false},
      {"COM0.jar", "jar", false},
      {"LPT\u00B2.jar", "jar", false},
      {"lpt\u00B9.jar", "jar", false},
      {"Con .jar", "jar", false},
      {"aux\u3000.jar", "jar", false},  // Unicode white space before the dot
      {"console.jar", "jar", true},
      {"com10.jar", "jar", true},
      {"com.jar", "jar", true},
      {"lpt.jar", "jar", true},
      {"lpt\u2074.jar", "jar", true},  // only the first three superscripts count
      {".hidden.jar", "jar", false},
      {" mod.jar", "jar", false},
      {"mod.jar ", "jar", false},
      {"mod.jar\u0085", "jar", false},
      {"modjar", "jar", false},
      {"My.Mod.JAR", "jar", true},
      {"pack.zip", "jar", false},
      {"pack.zip", "zip", true},
      {"a|b.jar", "jar", false},
      {"a:b.jar", "jar", false},
      {"a\tb.jar", "jar", false},
      {"a/b.jar", "jar", false},
      {"a\\b.jar", "jar", false},
      {"a\u0085b.jar", "jar", false},
      {"a\x7f"
       "b.jar",
       "jar", false},
      {"..", "jar", false},
      {"a/b", "jar", false},
      {"Ünïcödé-мод.jar", "jar", true},
      {wide_name(180), "jar", true},
      {wide_name(181), "jar", false},
      {std::string("a\xff.jar"), "jar", false},  // not UTF-8
      {"", "jar", false},
      {".jar", "jar", false},
  };
  // The limit counts bytes: these 180 bytes are only 92 characters, yet one byte more is refused.
  // Checking the helper first keeps a miscounted name from landing on the wrong side.
  ASSERT_EQ(wide_name(180).size(), 180u);
  ASSERT_EQ(wide_name(181).size(), 181u);
  for (const auto& c : cases) {
    EXPECT_EQ(is_safe_content_file_name(c.name, c.extension), c.safe) << "\"" << c.name << "\"";
  }
}

TEST(ContentFileNames, ForbiddenCharactersAndCaseFolding) {
  EXPECT_FALSE(has_forbidden_filename_char("plain name-1.2 (x)"));
  for (std::string bad :
       {"\"", "*", "/", ":", "<", ">", "?", "\\", "|", "\x01", "\x1f", "\u009f"}) {
    EXPECT_TRUE(has_forbidden_filename_char("a" + bad + "b")) << bad;
  }
  // The length is passed because a string built from a plain literal stops at the first zero byte,
  // which would leave just "a".
  EXPECT_TRUE(has_forbidden_filename_char(std::string("a\0b", 3)));
  EXPECT_FALSE(has_forbidden_filename_char("\u00a0"));  // no-break space is not a control

  EXPECT_TRUE(same_name_ignore_case("Mod.JAR", "mod.jar"));
  // An absent name counts as different, and so does a trailing space below: the comparison trims
  // nothing.
  EXPECT_FALSE(same_name_ignore_case("mod.jar", std::nullopt));
  EXPECT_FALSE(same_name_ignore_case("mod.jar", "mod.jar "));
  // Only ASCII letters fold.
  EXPECT_FALSE(same_name_ignore_case("\u00C9.jar", "\u00E9.jar"));
}

TEST(ContentFileNames, LoadersForEachKind) {
  using modpacks::Kind;
  // A mod asks for exactly the modpack's loader; "quilt" does not bring "fabric" with it.
  for (std::string loader : {"forge", "quilt", "fabric", "neoforge", "liteloader"}) {
    EXPECT_EQ(loaders_for_kind(Kind::mod, loader).value(), std::vector<std::string>{loader});
  }
  // The match is exact, so neither letter case nor a trailing space is forgiven.
  for (std::string loader : {"vanilla", "", "Fabric", "fabric "}) {
    auto refused = loaders_for_kind(Kind::mod, loader);
    ASSERT_FALSE(refused) << loader;
    EXPECT_EQ(refused.error(), "Choose a modpack with a supported mod loader to install mods.");
  }
  // Outside mods, a loader such as "" or "vanilla" is no reason to refuse.
  EXPECT_EQ(loaders_for_kind(Kind::resourcepack, "").value(),
            std::vector<std::string>{"minecraft"});
  EXPECT_EQ(loaders_for_kind(Kind::shader, "vanilla").value(),
            (std::vector<std::string>{"iris", "optifine", "canvas", "vanilla"}));
  EXPECT_EQ(loaders_for_kind(Kind::datapack, "forge").value(),
            std::vector<std::string>{"datapack"});
}

// A release of project "AABBCCDD", id "ReLeAsE1", with one good primary file.
const std::string kDigest(128, 'a');
// The address check compares the project and release in this path with the ids set in
// `release_of`, so the two places must change together.
const std::string kBase = "https://cdn.modrinth.com/data/AABBCCDD/versions/ReLeAsE1/";

// Meets every check by default: an allowed name, a size in range, a 128-digit digest and an
// address under the release.
mod_catalog::ProviderFile good_file(std::string name = "mod.jar", bool primary = true) {
  mod_catalog::ProviderFile file;
  file.filename = name;
  file.url = kBase + name;
  file.size = 1000;
  file.primary = primary;
  file.hashes.sha512 = kDigest;
  return file;
}

mod_catalog::Release release_of(std::vector<mod_catalog::ProviderFile> files) {
  mod_catalog::Release release;
  release.id = "ReLeAsE1";
  release.project_id = "AABBCCDD";
  release.files = std::move(files);
  return release;
}

// The primary file wins if its name is allowed. Otherwise a single allowed file is taken, while
// two are refused because nothing tells them apart.
TEST(ReleaseFileChoice, PicksThePrimaryOrTheOnlySafeFile) {
  struct Case {
    std::string what;
    std::vector<mod_catalog::ProviderFile> files;
    std::optional<std::string> chosen;
  };
  const std::vector<Case> cases = {
      {"primary", {good_file("a.jar", false), good_file("b.jar", true)}, "b.jar"},
      {"unsafe primary, one other safe",
       {good_file("con.jar", true), good_file("c.jar", false)},
       "c.jar"},
      {"no primary, one safe", {good_file("x.zip", false), good_file("c.jar", false)}, "c.jar"},
      {"no primary, two safe", {good_file("a.jar", false), good_file("b.jar", false)}, {}},
      {"no files", {}, {}},
      {"only unsafe", {good_file("x.zip", true)}, {}},
  };
  for (const auto& c : cases) {
    auto chosen = choose_release_file(release_of(c.files), "jar");
    if (c.chosen) {
      ASSERT_TRUE(chosen) << c.what;
      EXPECT_EQ(chosen->file.filename, *c.chosen) << c.what;
    } else {
      ASSERT_FALSE(chosen) << c.what;
      EXPECT_EQ(chosen.error(), "No supported, verifiable file was found for this release.");
    }
  }
}

// The size range includes both ends, 4 and 268,435,456 bytes. In the address a written port 443
// equals none, but a bare "?" or "#" is enough to refuse it. Exactly one segment must follow the
// release, and it may differ from the file's name.
TEST(ReleaseFileChoice, ChecksSizeDigestAndAddress) {
  struct Case {
    std::string what;
    void (*change)(mod_catalog::ProviderFile&);
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"as is", [](auto&) {}, true},
      {"size 3", [](auto& f) { f.size = 3; }, false},
      {"size 4", [](auto& f) { f.size = 4; }, true},
      {"256 MiB", [](auto& f) { f.size = 268'435'456; }, true},
      {"256 MiB + 1", [](auto& f) { f.size = 268'435'457; }, false},
      {"no digest", [](auto& f) { f.hashes.sha512.reset(); }, false},
      {"127 digits", [](auto& f) { f.hashes.sha512 = std::string(127, 'a'); }, false},
      {"129 digits", [](auto& f) { f.hashes.sha512 = std::string(129, 'a'); }, false},
      {"letter after f", [](auto& f) { f.hashes.sha512 = std::string(127, 'a') + "g"; }, false},
      {"upper case", [](auto& f) { f.hashes.sha512 = std::string(128, 'A'); }, true},
      {"other host",
       [](auto& f) { f.url = "https://cdn.example.com/data/AABBCCDD/versions/ReLeAsE1/m.jar"; },
       false},
      {"other port",
       [](auto& f) {
         f.url = "https://cdn.modrinth.com:8443/data/AABBCCDD/versions/ReLeAsE1/m.jar";
       },
       false},
      {":443 written",
       [](auto& f) {
         f.url = "https://cdn.modrinth.com:443/data/AABBCCDD/versions/ReLeAsE1/m.jar";
       },
       true},
      {"http",
       [](auto& f) { f.url = "http://cdn.modrinth.com/data/AABBCCDD/versions/ReLeAsE1/m.jar"; },
       false},
      {"user info",
       [](auto& f) {
         f.url = "https://u:p@cdn.modrinth.com/data/AABBCCDD/versions/ReLeAsE1/m.jar";
       },
       false},
      {"user only",
       [](auto& f) { f.url = "https://u@cdn.modrinth.com/data/AABBCCDD/versions/ReLeAsE1/m.jar"; },
       false},
      {"empty query", [](auto& f) { f.url = kBase + "m.jar?"; }, false},
      {"empty fragment", [](auto& f) { f.url = kBase + "m.jar#"; }, false},
      {"query", [](auto& f) { f.url = kBase + "m.jar?a=1"; }, false},
      {"ends after release", [](auto& f) { f.url = kBase; }, false},
      {"two segments after", [](auto& f) { f.url = kBase + "x/m.jar"; }, false},
      {"other project",
       [](auto& f) { f.url = "https://cdn.modrinth.com/data/ZZZZZZZZ/versions/ReLeAsE1/m.jar"; },
       false},
      {"other release",
       [](auto& f) { f.url = "https://cdn.modrinth.com/data/AABBCCDD/versions/ZZZZZZZZ/m.jar"; },
       false},
      {"not a URL", [](auto& f) { f.url = "cdn.modrinth.com/data"; }, false},
      {"last segment differs from name", [](auto& f) { f.url = kBase + "other.jar"; }, true},
  };
  for (const auto& c : cases) {
    // A new file for each case, so no change leaks into the next. Being alone in its release, it
    // leaves no other file to fall back on.
    auto file = good_file();
    c.change(file);
    auto chosen = choose_release_file(release_of({file}), "jar");
    EXPECT_EQ(bool(chosen), c.accepted) << c.what;
    if (!chosen) {
      EXPECT_EQ(chosen.error(), "No supported, verifiable file was found for this release.");
    }
  }
  // Accepted values come back in one form: digest and host in lower case, the default port
  // dropped.
  auto upper = good_file();
  upper.hashes.sha512 = std::string(64, 'A') + std::string(64, 'f');
  upper.url = "https://CDN.modrinth.com:443/data/AABBCCDD/versions/ReLeAsE1/mod.jar";
  auto chosen = choose_release_file(release_of({upper}), "jar");
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->target.sha512, std::string(64, 'a') + std::string(64, 'f'));
  EXPECT_EQ(chosen->target.url, kBase + "mod.jar");
}

}  // namespace
}  // namespace orvel::mod_install
