/*
 * Checks the two argument lists, jvm and game, that build_launch_arguments makes from a prepared
 * version, an account, a game folder, a client id and a memory size in GiB. Version files from
 * fixtures cover the list form and the older single text, and metadata built by hand covers the
 * edge cases. Most checks name the whole list in order, so an added, lost or moved argument fails.
 * The jvm list starts with the heap bounds, goes on with the version's own arguments, then with
 * what the builder adds, and ends with the logging argument if there is one.
 */
#include "commands/launch_commands/command_line.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test_support.hpp"

namespace orvel::launch_commands {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::fixture;

// Everything except the metadata is fixed, so the lists show 1.20.1 even when the metadata comes
// from the 1.12.2 file. The logging argument is left unset for the tests that need one to fill in.
PreparedVersion prepared(VersionMetadata metadata) {
  PreparedVersion v;
  v.metadata = std::move(metadata);
  v.version_id = "1.20.1";
  v.classpath = {"/data/libraries/a/a.jar", "/data/libraries/b/b.jar",
                 "/data/versions/1.20.1/1.20.1.jar"};
  v.libraries_folder = "/data/libraries";
  v.natives_folder = "/data/natives/1.20.1";
  v.assets_folder = "/data/assets";
  v.asset_index_name = "5";
  return v;
}

const LaunchAccount kAccount{"0f3c-uuid", "Steve", "token-abc"};
// The three class path entries from prepared, joined with colons; a change there has to be made
// here too.
constexpr const char* kClasspath =
    "/data/libraries/a/a.jar:/data/libraries/b/b.jar:/data/versions/1.20.1/1.20.1.jar";

VersionMetadata real(const char* name) {
  auto read = read_version_metadata(fixture(name));
  EXPECT_TRUE(read);
  // A fixture that cannot be read is recorded as a failure above, and the empty metadata lets the
  // test run on without touching a missing value.
  return read ? *read : VersionMetadata{};
}

TEST(CommandLine, BuildsBothListsFromTheModernArgumentForm) {
  PreparedVersion version = prepared(real("mojang-version-1.20.1.json"));
  version.logging_argument = "-Dlog4j.configurationFile=/data/log-configs/client-1.12.xml";
  const auto args = build_launch_arguments(version, kAccount, "/packs/my pack", "client-123", 4);

  // The launcher brand and version stand here twice: the version's list has them already, and the
  // builder adds its own without looking for them, unlike the class path and the library path.
  EXPECT_THAT(
      args.jvm,
      ElementsAre("-Xms512M", "-Xmx4096M", "-Djava.library.path=/data/natives/1.20.1",
                  "-Djna.tmpdir=/data/natives/1.20.1",
                  "-Dorg.lwjgl.system.SharedLibraryExtractPath=/data/natives/1.20.1",
                  "-Dio.netty.native.workdir=/data/natives/1.20.1",
                  "-Dminecraft.launcher.brand=OrvelLauncher", "-Dminecraft.launcher.version=0.1.77",
                  "-cp", kClasspath,
                  // the version already named the class path and the library folder
                  "-Dminecraft.launcher.brand=OrvelLauncher", "-Dminecraft.launcher.version=0.1.77",
                  "-Dlog4j.configurationFile=/data/log-configs/client-1.12.xml"));
  // The folder with a space stays one argument. The empty xuid keeps its place as well; if it were
  // dropped, "--xuid" would take "--userType" as its value.
  EXPECT_THAT(args.game, ElementsAre("--username", "Steve", "--version", "1.20.1", "--gameDir",
                                     "/packs/my pack", "--assetsDir", "/data/assets",
                                     "--assetIndex", "5", "--uuid", "0f3c-uuid", "--accessToken",
                                     "token-abc", "--clientId", "client-123", "--xuid", "",
                                     "--userType", "msa", "--versionType", "release"));
}

TEST(CommandLine, BuildsTheGameListFromTheLegacyArgumentText) {
  const auto args = build_launch_arguments(prepared(real("mojang-version-1.12.2-legacy.json")),
                                           kAccount, "/packs/p", "", 8);
  // The old form brings no jvm arguments, so class path, library path and launcher properties all
  // come from the builder. A memory of 8 gives 8 * 1024 = 8192.
  EXPECT_THAT(args.jvm, ElementsAre("-Xms512M", "-Xmx8192M", "-cp", kClasspath,
                                    "-Djava.library.path=/data/natives/1.20.1",
                                    "-Dminecraft.launcher.brand=OrvelLauncher",
                                    "-Dminecraft.launcher.version=0.1.77"));
  EXPECT_THAT(args.game, ElementsAre("--username", "Steve", "--version", "1.20.1", "--gameDir",
                                     "/packs/p", "--assetsDir", "/data/assets", "--assetIndex", "5",
                                     "--uuid", "0f3c-uuid", "--accessToken", "token-abc",
                                     "--userType", "msa", "--versionType", "release"));
}

TEST(CommandLine, PrefersTheArgumentListsAndCopesWithNeither) {
  VersionMetadata both;
  // The first list is for the game and the second for the jvm. Once the lists are present the text
  // is ignored and not added to them.
  both.arguments = LaunchArguments{{std::string("--from-lists")}, {}};
  both.minecraftArguments = "--from-text";
  EXPECT_THAT(build_launch_arguments(prepared(both), kAccount, "/p", "", 2).game,
              ElementsAre("--from-lists"));

  PreparedVersion neither = prepared(VersionMetadata{});
  // The logging argument is added as it stands: its "${path}" looks like a placeholder but is not
  // filled in.
  neither.logging_argument = "-Dlog=${path} stays";
  const auto args = build_launch_arguments(neither, kAccount, "/p", "", 2);
  EXPECT_TRUE(args.game.empty());
  EXPECT_THAT(args.jvm, ElementsAre("-Xms512M", "-Xmx2048M", "-cp", kClasspath,
                                    "-Djava.library.path=/data/natives/1.20.1",
                                    "-Dminecraft.launcher.brand=OrvelLauncher",
                                    "-Dminecraft.launcher.version=0.1.77", "-Dlog=${path} stays"));
}

TEST(CommandLine, KeepsTheHeapWithinItsBounds) {
  // The memory is held between 2 and 24 and then multiplied by 1024: 0 and 1 become 2 and give
  // 2048, 3 gives 3072, 25 becomes 24 and gives 24576. 255 is the largest value the parameter's
  // type can carry.
  const std::vector<std::pair<unsigned, const char*>> cases = {
      {0, "-Xmx2048M"},   {1, "-Xmx2048M"},   {2, "-Xmx2048M"},   {3, "-Xmx3072M"},
      {24, "-Xmx24576M"}, {25, "-Xmx24576M"}, {255, "-Xmx24576M"}};
  for (const auto& [memory, expected] : cases) {
    const auto args = build_launch_arguments(prepared(VersionMetadata{}), kAccount, "/p", "",
                                             static_cast<std::uint8_t>(memory));
    // The starting heap does not depend on the memory asked for.
    EXPECT_EQ(args.jvm.at(0), "-Xms512M");
    EXPECT_EQ(args.jvm.at(1), expected) << memory;
  }
}

TEST(CommandLine, FillsEveryPlaceholderInOnePass) {
  VersionMetadata metadata;
  metadata.arguments = LaunchArguments{
      {std::string("${auth_player_name}|${auth_uuid}|${auth_access_token}|${auth_session}"),
       std::string(
           "${version_name}|${version_type}|${game_directory}|${assets_root}|${assets_index_name}"),
       std::string("${user_type}|${user_properties}|${clientid}|${auth_xuid}"),
       std::string("${auth_xuid}"), std::string("${resolution_width} ${unknown"),
       std::string("${clientid}${clientid}")},
      {std::string("-Dlibs=${library_directory}"), std::string("-Dsep=${classpath_separator}"),
       std::string("-Dn=${natives_directory}"),
       std::string("-Dl=${launcher_name}/${launcher_version}"), std::string("-classpath"),
       std::string("${classpath}")}};
  LaunchAccount account = kAccount;
  // Inserted text is not searched again. A second pass would turn this name into "token-abc" and
  // so put the access token where the player name belongs; the game folder with "${auth_uuid}"
  // tests the same.
  account.username = "${auth_access_token}";  // a name that looks like a placeholder stays a name
  const auto args =
      build_launch_arguments(prepared(metadata), account, "/packs/${auth_uuid}", "cid", 6);

  // auth_session gives the access token too, and user_properties an empty object. An argument made
  // only of the empty auth_xuid stays as an empty argument, while an unfamiliar name and a "${"
  // that is never closed are left as written.
  EXPECT_THAT(args.game, ElementsAre("${auth_access_token}|0f3c-uuid|token-abc|token-abc",
                                     "1.20.1|release|/packs/${auth_uuid}|/data/assets|5",
                                     "msa|{}|cid|", "", "${resolution_width} ${unknown", "cidcid"));
  // The version's "-classpath" counts as a class path switch, so no "-cp" is added. It sets no
  // library path, so that one is.
  EXPECT_THAT(args.jvm,
              ElementsAre("-Xms512M", "-Xmx6144M", "-Dlibs=/data/libraries",
                          "-Dsep=:", "-Dn=/data/natives/1.20.1", "-Dl=OrvelLauncher/0.1.77",
                          "-classpath", kClasspath, "-Djava.library.path=/data/natives/1.20.1",
                          "-Dminecraft.launcher.brand=OrvelLauncher",
                          "-Dminecraft.launcher.version=0.1.77"));
}

TEST(CommandLine, GuardsLookForExactClassPathSwitchesAndTheLibraryPathPrefix) {
  VersionMetadata metadata;
  metadata.arguments = LaunchArguments{{},
                                       {std::string("-cpx"), std::string("-classpathy"),
                                        std::string("-Djava.library.path=elsewhere")}};
  const auto args = build_launch_arguments(prepared(metadata), kAccount, "/p", "", 2);
  EXPECT_THAT(args.jvm, ElementsAre("-Xms512M", "-Xmx2048M", "-cpx", "-classpathy",
                                    "-Djava.library.path=elsewhere", "-cp", kClasspath,
                                    "-Dminecraft.launcher.brand=OrvelLauncher",
                                    "-Dminecraft.launcher.version=0.1.77"));
}

TEST(CommandLine, SplitsLegacyTextAtEveryRunOfWhiteSpace) {
  VersionMetadata metadata;
  // Mixes tabs, line ends and two spaces from outside ASCII, U+3000 and U+00A0. A run of them
  // splits once, and those at either end leave no empty argument.
  metadata.minecraftArguments = "  --a\t\tb\r\n\n c\u3000d\u00a0e  ";
  EXPECT_THAT(build_launch_arguments(prepared(metadata), kAccount, "/p", "", 2).game,
              ElementsAre("--a", "b", "c", "d", "e"));
}

TEST(CommandLine, AClassPathEntryThatCannotBeJoinedEmptiesTheClassPath) {
  // A semicolon is an ordinary character here, because the separator is a colon.
  EXPECT_EQ(join_classpath({"/a/x.jar", "/b;c/y.jar"}), "/a/x.jar:/b;c/y.jar");
  EXPECT_EQ(join_classpath({}), "");
  // An entry with a colon would be read as two paths, "/b" and "c/y.jar". The whole result becomes
  // empty, not just that entry; a double quote has the same effect.
  EXPECT_EQ(join_classpath({"/a/x.jar", "/b:c/y.jar"}), "");
  EXPECT_EQ(join_classpath({"/a/x.jar", "/b\"c/y.jar"}), "");
  // The byte 0xff is not valid UTF-8. It does not empty the class path but is replaced by U+FFFD.
  EXPECT_EQ(join_classpath({std::string("/bad\xff.jar")}), "/bad\uFFFD.jar");

  PreparedVersion version = prepared(VersionMetadata{});
  // The colon after "C" makes this entry impossible to join. "-cp" still stands in the list,
  // followed by an empty argument, so the arguments after it keep their places.
  version.classpath.push_back("/games/C:/evil.jar");
  const auto args = build_launch_arguments(version, kAccount, "/p", "", 2);
  EXPECT_THAT(args.jvm, ElementsAreArray({"-Xms512M", "-Xmx2048M", "-cp", "",
                                          "-Djava.library.path=/data/natives/1.20.1",
                                          "-Dminecraft.launcher.brand=OrvelLauncher",
                                          "-Dminecraft.launcher.version=0.1.77"}));
}

}  // namespace
}  // namespace orvel::launch_commands
