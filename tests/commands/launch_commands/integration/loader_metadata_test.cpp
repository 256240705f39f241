// The loaders' published listings read as the launcher reads them: Maven metadata as text, the
// Fabric and Quilt loader lists, the version choice, and the modpack's pinned version.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "commands/launch_commands/loader_resolution.hpp"
#include "commands/launch_commands/loaders.hpp"
#include "commands/launch_commands/test_support.hpp"

namespace orvel::launch_commands::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Fixtures are found from the source root set at build time, so the tests read them whatever the
// working directory is.
std::string loader_fixture(const std::string& name) {
  return read_file(fs::path(ORVEL_SOURCE_DIR) /
                   "tests/commands/launch_commands/integration/loader_fixtures" / name);
}

// Each version goes in verbatim, so a case can carry stray spaces, line breaks or malformed text
// inside an otherwise well-formed tag.
std::string metadata_of(std::initializer_list<const char*> versions) {
  std::string text = "<metadata><versioning><versions>";
  for (const char* v : versions) text += std::string("<version>") + v + "</version>";
  return text + "</versions></versioning></metadata>";
}

TEST(NeoForgeVersions, SortBetaFirstThenNumericallyAndPickTheNewestRelease) {
  // For game 1.21.1 the wanted builds start with "21.1.". That drops 21.10.1, whose second number
  // is 10, and the bare 21.1, which has no build number. 21.1.x falls out because its build is not
  // a number, the padded 21.1.5 is trimmed and kept, and the repeated 21.1.77 appears once.
  const std::string metadata = metadata_of({"21.1.9", "21.1.77", "21.1.80-beta", "21.10.1",
                                            "21.1.77", " \n 21.1.5 \t", "21.1.x", "21.1"});
  // The beta comes first although 80 is above 77, and the releases follow by number: compared as
  // text, 77 would precede 9. This leaves the newest release at the end of the list.
  EXPECT_THAT(neoforge_versions_for_game(metadata, "1.21.1"),
              ElementsAre("21.1.80-beta", "21.1.5", "21.1.9", "21.1.77"));
  EXPECT_EQ(resolve_neoforge_version(metadata, "1.21.1", std::nullopt).value(), "21.1.77");
  // A game version without a patch number counts as patch 0, so 1.21 looks for 21.0 builds.
  EXPECT_THAT(neoforge_versions_for_game(metadata_of({"21.0.3", "21.0.1-beta"}), "1.21"),
              ElementsAre("21.0.1-beta", "21.0.3"));
  // Short, overlong, non-numeric and empty game versions give an empty list instead of an error or
  // a loose prefix match.
  for (const char* game : {"1.19.2", "2.0", "1.21.1.1", "1", "1.x", "", "25.1"}) {
    EXPECT_THAT(neoforge_versions_for_game(metadata, game), IsEmpty()) << game;
  }
  EXPECT_THAT(neoforge_versions_for_game(metadata_of({"26.1.0.5", "26.1.0", "26.1.1.2"}), "26.1"),
              ElementsAre("26.1.0.5"));
  // A beta is passed over only while a release exists; when it is the sole build, it is chosen.
  EXPECT_EQ(resolve_neoforge_version(metadata_of({"21.1.80-beta"}), "1.21.1", std::nullopt).value(),
            "21.1.80-beta");
}

TEST(NeoForgeVersions, TheLegacyGameVersionUsesTheForgeNaming) {
  const std::string metadata =
      metadata_of({"1.20.1-47.1.7", "1.20.1-47.1.3", "1.20.1-47.1.100", "1.20.2-48.0.1"});
  // Here the full "1.20.1-" prefix selects the builds and the listing order stays as published,
  // with 47.1.7 ahead of 47.1.3.
  EXPECT_THAT(neoforge_versions_for_game(metadata, "1.20.1"),
              ElementsAre("1.20.1-47.1.7", "1.20.1-47.1.3", "1.20.1-47.1.100"));
  // Without a pin the result is 47.1.100, where a plain text comparison would have preferred
  // 47.1.7.
  EXPECT_EQ(resolve_neoforge_version(metadata, "1.20.1", std::nullopt).value(), "1.20.1-47.1.100");
  // A pin may be the bare build number or the full listed name; both resolve to the full name that
  // the repository uses.
  EXPECT_EQ(resolve_neoforge_version(metadata, "1.20.1", "47.1.3").value(), "1.20.1-47.1.3");
  EXPECT_EQ(resolve_neoforge_version(metadata, "1.20.1", "1.20.1-47.1.7").value(), "1.20.1-47.1.7");
  // An unlisted pin is an error that names it, with no fallback to another build. A game version
  // without any builds gets a different sentence.
  EXPECT_EQ(resolve_neoforge_version(metadata, "1.20.1", "47.9.9").error(),
            "This pack requires NeoForge 47.9.9, which is unavailable for Minecraft 1.20.1.");
  EXPECT_EQ(resolve_neoforge_version(metadata, "1.21.1", std::nullopt).error(),
            "NeoForge does not support Minecraft 1.21.1.");
}

TEST(NeoForgeVersions, TheRealRepositoryListing) {
  const std::string metadata = loader_fixture("neoforge-maven-metadata.xml");
  const auto versions = neoforge_versions_for_game(metadata, "1.21.1");
  ASSERT_FALSE(versions.empty());
  // The exact numbers here and below belong to the stored listing, so replacing the fixture means
  // updating them too.
  EXPECT_EQ(versions.back(), "21.1.93");
  EXPECT_EQ(resolve_neoforge_version(metadata, "1.21.1", "21.1.9").value(), "21.1.9");
  EXPECT_EQ(resolve_neoforge_version(metadata, "1.20.2", std::nullopt).value(), "20.2.88");
}

TEST(ForgeVersions, KeepDocumentOrderAndOnlyDigitsAndDotsAfterTheGameVersion) {
  // The dash is part of the prefix, which keeps 1.20.10-1.0 out. An empty build, a letter as in
  // 47.a and a -beta suffix are all refused. Unlike the NeoForge list, the duplicate 47.1.0 stays
  // and nothing is sorted.
  const std::string metadata =
      metadata_of({"1.20.1-47.3.12", "1.20.1-47.1.0", "1.20.1-", "1.20.1-47.a", "1.20.10-1.0",
                   "1.20.1-47.1.0", "1.20.1-47.3.12-beta"}) +
      "<version>1.20.1-99.0";  // no closing tag: the scan ends
  EXPECT_THAT(forge_versions_for_game(metadata, "1.20.1"),
              ElementsAre("1.20.1-47.3.12", "1.20.1-47.1.0", "1.20.1-47.1.0"));
  const auto real = forge_versions_for_game(loader_fixture("forge-maven-metadata.xml"), "1.20.1");
  ASSERT_FALSE(real.empty());
  // Searching backwards from position 0 can match only at the start, so this is a prefix check.
  EXPECT_EQ(real.front().rfind("1.20.1-", 0), 0u);
}

TEST(MavenMetadata, TheTwoScannersDifferOnlyOnBrokenTags) {
  // The first tag is never closed before the second opens, and the last one has no end at all. The
  // general scanner still recovers 21.1.2 from the middle.
  const std::string broken = "<version>21.1.1<version>21.1.2</version><version>21.1.3";
  EXPECT_THAT(maven_metadata_versions(broken, "21.1.", 3), ElementsAre("21.1.2"));
  // The Forge scanner takes everything up to the closing tag as one value. That text contains the
  // second opening tag, so it fails the digits-and-dots rule and no version is left.
  EXPECT_THAT(forge_versions_for_game("<version>1.20.1-1<version>1.20.1-2</version>", "1.20.1"),
              IsEmpty());
}

TEST(LoaderLists, ReadStrictlyAndChooseByTheLoadersRules) {
  // Unknown keys such as "maven" are ignored, and an array is accepted in place of the object,
  // filling the fields in order. The second entry has no stable value, which then reads as false.
  auto list = read_fabric_loader_entries(
      R"([{"loader":{"version":"0.16.10","stable":true,"maven":"x"}},{"loader":["0.16.9"]}])");
  ASSERT_TRUE(list) << list.error().message;
  EXPECT_EQ((*list)[1].loader, (FabricLoaderVersion{"0.16.9", false}));
  // A duplicate key, a missing version or one entry of the wrong type fails the whole list; bad
  // entries are not skipped.
  EXPECT_FALSE(read_fabric_loader_entries(R"([{"loader":{"version":"1","version":"2"}}])"));
  EXPECT_FALSE(read_fabric_loader_entries(R"([{"loader":{"stable":true}}])"));
  EXPECT_FALSE(read_fabric_loader_entries(R"([{"loader":{"version":"1"}}, 5])"));

  using V = std::vector<std::pair<std::string, bool>>;
  auto entries = [](const V& versions) {
    std::vector<FabricLoaderEntry> out;
    for (const auto& [v, s] : versions) out.push_back({{v, s}});
    return out;
  };
  // `expected` holds either the chosen version or the error sentence, since both are strings. An
  // empty `pinned` means the pack names no version.
  struct Case {
    V list;
    std::optional<std::string> pinned;
    bool quilt;
    std::string expected;
  };
  const std::string pinned_gone =
      "This modpack\u2019s pinned loader is not available for its Minecraft version.";
  const std::string unsupported = "The selected loader does not support this Minecraft version.";
  // Fabric takes the first stable entry, or the first usable one if none is stable: with "bad
  // version" and "0.1_2" refused, 0.2 wins. Quilt passes over 0.28.0-beta.2 for 0.27.1 although
  // both are flagged unstable, so the version text decides there. A pin overrides stability but
  // must be listed and well formed, and 81 characters are too many.
  const Case cases[] = {
      {{{"0.16.10", true}, {"0.16.9", true}}, {}, false, "0.16.10"},
      {{{"0.17.0-beta", false}, {"0.16.9", true}}, {}, false, "0.16.9"},
      {{{"bad version", true}, {"0.1_2", true}, {"0.2", false}}, {}, false, "0.2"},
      {{{"0.28.0-beta.2", false}, {"0.27.1", false}}, {}, true, "0.27.1"},
      {{{"0.28.0-beta.2", false}}, {}, true, "0.28.0-beta.2"},
      {{{"0.16.10", true}, {"0.17.0-beta", false}}, "0.17.0-beta", false, "0.17.0-beta"},
      {{{"0.16.10", true}}, "0.16.9", false, pinned_gone},
      {{{std::string(81, '1'), true}}, std::string(81, '1'), false, pinned_gone},
      {{}, "0.16.10", false, pinned_gone},
      {{}, {}, false, unsupported},
      {{{"with space", true}}, {}, true, unsupported},
  };
  for (const Case& c : cases) {
    auto chosen = choose_fabric_loader_version(entries(c.list), c.pinned, c.quilt);
    EXPECT_EQ(chosen ? *chosen : chosen.error(), c.expected);
  }
}

TEST(InstallerHelpers, FirstLineAndSafeIds) {
  // Blank lines are skipped and the trailing carriage return is removed, but the spaces around the
  // message itself stay.
  EXPECT_EQ(first_nonempty_line("\n  \r\n\t\n  Error: boom  \r\nnext"), "  Error: boom  ");
  // Input with only blank lines gives no value, which callers can tell apart from an empty string.
  EXPECT_EQ(first_nonempty_line("\n \n\r\n"), std::nullopt);
  EXPECT_EQ(first_nonempty_line("only"), "only");
  for (const char* id : {"neoforge-21.1.77", "1.20.1-forge-47.3.12", "a_b", ".hidden-but-named"}) {
    EXPECT_TRUE(is_safe_installed_version_id(id)) << id;
  }
  // Names made only of dots are refused, as are both kinds of slash and spaces. A leading dot
  // alone is no obstacle, as .hidden-but-named shows above.
  for (const char* id : {"", ".", "..", "...", "../x", "/root", "a b", "a\\b"}) {
    EXPECT_FALSE(is_safe_installed_version_id(id)) << id;
  }
}

TEST(ProfileMetadata, ReadsThePinOfTheSameGameVersionAndLoader) {
  TempFolder temp;
  const fs::path file = temp.path() / "orvel-instance.json";
  struct Case {
    std::string content;
    std::string loader;
    std::string expected;  // "none", a pin, or a sentence
  };
  // The loader name matches without regard to case. A different game version or loader, a missing
  // or non-string pin, or a document that is not an object means "none". A string pin for the
  // right game and loader must be well formed, otherwise it is an error: plus signs, capitals,
  // underscores and empty text fail, and 100 characters pass where 101 do not.
  const Case cases[] = {
      {R"({"gameVersion":"1.20.1","loader":"FABRIC","loaderVersion":"0.16.10"})", "Fabric",
       "0.16.10"},
      {R"({"gameVersion":"1.20.1","loader":"Fabric"})", "Fabric", "none"},
      {R"({"gameVersion":"1.20.1","loader":"Fabric","loaderVersion":7})", "Fabric", "none"},
      {R"({"gameVersion":"1.20.2","loader":"Fabric","loaderVersion":"0.1"})", "Fabric", "none"},
      {R"({"gameVersion":"1.20.1","loader":"Quilt","loaderVersion":"0.1"})", "Fabric", "none"},
      {R"([1, 2])", "Fabric", "none"},
      {R"({"gameVersion":"1.20.1","loader":"Fabric","loaderVersion":"0.16+build"})", "Fabric",
       "The profile has an invalid loader version."},
      {R"({"gameVersion":"1.20.1","loader":"Fabric","loaderVersion":"0.16.A"})", "Fabric",
       "The profile has an invalid loader version."},
      {R"({"gameVersion":"1.20.1","loader":"Fabric","loaderVersion":"0_16"})", "Fabric",
       "The profile has an invalid loader version."},
      {R"({"gameVersion":"1.20.1","loader":"Fabric","loaderVersion":""})", "Fabric",
       "The profile has an invalid loader version."},
      {R"({"gameVersion":"1.20.1","loader":"Fabric","loaderVersion":")" + std::string(101, '1') +
           "\"}",
       "Fabric", "The profile has an invalid loader version."},
      {R"({"gameVersion":"1.20.1","loader":"Fabric","loaderVersion":")" + std::string(100, '1') +
           "\"}",
       "Fabric", std::string(100, '1')},
      {R"({"gameVersion": )", "Fabric", "The profile metadata is invalid."},
  };
  for (const Case& c : cases) {
    write_file(file, c.content);
    auto pin = read_profile_metadata(file, "1.20.1", c.loader);
    // The three outcomes fold into one string: the error, the pin, or "none" when reading
    // succeeded without a pin.
    EXPECT_EQ(!pin ? pin.error() : pin->value_or("none"), c.expected) << c.content;
  }
  EXPECT_EQ(read_profile_metadata(temp.path() / "missing.json", "1.20.1", "Fabric").value(),
            std::nullopt);
  // An entry that cannot be looked at pins nothing, as a missing one does.
  fs::create_symlink("loop.json", temp.path() / "loop.json");
  EXPECT_EQ(read_profile_metadata(temp.path() / "loop.json", "1.20.1", "Fabric").value(),
            std::nullopt);
  // A folder can be looked at but not read as a file, so it is an error, unlike the missing file
  // and the looping link.
  fs::create_directories(temp.path() / "folder.json");
  EXPECT_EQ(read_profile_metadata(temp.path() / "folder.json", "1.20.1", "Fabric").error(),
            "The profile metadata could not be read.");
  // One byte over 16 MiB (16 * 1024 * 1024 + 1). Spaces alone are not valid JSON either, so
  // getting the size message shows that the limit is applied before parsing.
  write_file(file, std::string(16'777'217, ' '));
  EXPECT_EQ(read_profile_metadata(file, "1.20.1", "Fabric").error(),
            "The profile metadata is too large.");
}

}  // namespace
}  // namespace orvel::launch_commands::testing
