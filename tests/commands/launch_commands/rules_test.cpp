/*
 * Checks which arguments and libraries apply to one system, how a library name becomes a file to
 * download, and how a loader profile is laid over the game version it builds on. Hand-made values
 * cover the edge cases, and stored version documents then go through the same functions. The
 * expected results are those of Linux on x86_64, so rules for windows, osx or x86 stand for the
 * ones that do not apply.
 */
#include "commands/launch_commands/rules.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test_support.hpp"

namespace orvel::launch_commands {
namespace {

using ::testing::ElementsAre;
using testing::fixture;

// Leaves os unset when neither name nor arch is given, so rule("allow") is bound to no system. The
// version stays empty, and a test that wants one sets it on the result.
Rule rule(std::string action, std::optional<std::string> name = std::nullopt,
          std::optional<std::string> arch = std::nullopt,
          std::map<std::string, bool> features = {}) {
  Rule r;
  r.action = std::move(action);
  if (name || arch) r.os = RuleOperatingSystem{std::move(name), std::move(arch), std::nullopt};
  r.features = std::move(features);
  return r;
}

Library lib(std::string name) {
  Library l;
  l.name = std::move(name);
  return l;
}

// The last rule that applies decides. An empty list allows, but a list in which no rule applies
// refuses. With allow followed by disallow for osx, the second rule does not apply on Linux, so
// the first stands and the answer is true; with disallow for linux the answer is false.
TEST(Rules, DecidesByTheLastApplicableRule) {
  Rule versioned = rule("allow", "linux");
  versioned.os->version = "^10\\.";  // never looked at
  Rule empty_os = rule("allow");
  empty_os.os = RuleOperatingSystem{};

  struct Case {
    const char* name;
    std::vector<Rule> rules;
    bool allowed;
  };
  // The case of an action does not matter, but that of a system name does: ALLOW allows, while
  // Linux with a capital matches nothing. amd64 counts as x86_64. An unknown action that applies
  // last refuses. A feature asked for as true keeps its rule from applying, even beside false
  // ones, so a disallow tied to such a feature has no effect.
  const std::vector<Case> cases = {
      {"no rules", {}, true},
      {"allow on this system", {rule("allow", "linux")}, true},
      {"allow on another system only", {rule("allow", "windows")}, false},
      {"allow on osx only", {rule("allow", "osx")}, false},
      {"allow, then disallow elsewhere", {rule("allow"), rule("disallow", "osx")}, true},
      {"allow, then disallow here", {rule("allow"), rule("disallow", "linux")}, false},
      {"allow, then another action elsewhere", {rule("allow"), rule("sometimes", "windows")}, true},
      {"another action applies last", {rule("allow"), rule("sometimes")}, false},
      {"system name in capitals", {rule("allow", "Linux")}, false},
      {"x86 only", {rule("allow", std::nullopt, "x86")}, false},
      {"x86_64", {rule("allow", std::nullopt, "x86_64")}, true},
      {"amd64 on this system", {rule("allow", "linux", "amd64")}, true},
      {"this system on x86", {rule("allow", "linux", "x86")}, false},
      {"allow in capitals", {rule("ALLOW")}, true},
      {"empty os object", {empty_os}, true},
      {"version is not looked at", {versioned}, true},
      {"demo user feature",
       {rule("allow", std::nullopt, std::nullopt, {{"is_demo_user", true}})},
       false},
      {"custom resolution feature",
       {rule("allow", std::nullopt, std::nullopt, {{"has_custom_resolution", true}})},
       false},
      {"features all false",
       {rule("allow", std::nullopt, std::nullopt,
             {{"is_demo_user", false}, {"has_custom_resolution", false}})},
       true},
      {"one feature true among false",
       {rule("allow", std::nullopt, std::nullopt,
             {{"is_demo_user", false}, {"has_custom_resolution", true}})},
       false},
      {"disallow for a feature never applies",
       {rule("allow"), rule("disallow", std::nullopt, std::nullopt, {{"is_demo_user", true}})},
       true},
  };
  for (const auto& c : cases) EXPECT_EQ(rules_allow(c.rules), c.allowed) << c.name;
}

TEST(Rules, ExpandsTheRealArgumentListsForThisSystem) {
  auto version = read_version_metadata(fixture("mojang-version-1.20.1.json"));
  ASSERT_TRUE(version);
  // Entries ruled for other systems drop out and the rest keep their order. Placeholders such as
  // ${classpath} come out unfilled: expansion selects and flattens but does not substitute.
  EXPECT_THAT(
      expand_arguments(version->arguments->jvm),
      ElementsAre("-Djava.library.path=${natives_directory}", "-Djna.tmpdir=${natives_directory}",
                  "-Dorg.lwjgl.system.SharedLibraryExtractPath=${natives_directory}",
                  "-Dio.netty.native.workdir=${natives_directory}",
                  "-Dminecraft.launcher.brand=${launcher_name}",
                  "-Dminecraft.launcher.version=${launcher_version}", "-cp", "${classpath}"));
  // Every ruled game argument hangs on a feature, so only the plain 22 remain.
  const auto game = expand_arguments(version->arguments->game);
  ASSERT_EQ(game.size(), 22u);
  EXPECT_EQ(game.back(), "${version_type}");
}

// A ruled item holds one text or a list, and a list is spread out where the item stood. The linux
// item gives a, b and c, the windows item and the empty list leave no gap, and an item without
// rules counts as allowed.
TEST(Rules, ExpandsRuledListsInPlace) {
  const std::vector<ConditionalArgument> list = {
      std::string("first"),
      Ruled{{rule("allow", "linux")}, std::vector<std::string>{"a", "b", "c"}},
      Ruled{{rule("allow", "windows")}, std::string("skipped")},
      Ruled{{}, std::vector<std::string>{}},
      Ruled{{}, std::string("one")},
      std::string("last"),
  };
  const auto before = list;
  EXPECT_THAT(expand_arguments(list), ElementsAre("first", "a", "b", "c", "one", "last"));
  EXPECT_EQ(list, before);
}

TEST(Rules, DerivesLibraryFilesFromMavenNames) {
  struct Case {
    std::string name;
    std::optional<std::string> url;
    std::string path;  // empty: the name is refused
    std::string address;
  };
  // Slashes at the end of a url shrink to the single one that joins it to the path. A name is
  // refused unless it has three or four parts, none of them empty and none holding a slash or
  // backslash.
  const std::vector<Case> cases = {
      {"org.example:lib:1.2:natives", std::nullopt, "org/example/lib/1.2/lib-1.2-natives.jar",
       "https://libraries.minecraft.net/org/example/lib/1.2/lib-1.2-natives.jar"},
      {"org.example:lib:1.2", "https://maven.fabricmc.net///", "org/example/lib/1.2/lib-1.2.jar",
       "https://maven.fabricmc.net/org/example/lib/1.2/lib-1.2.jar"},
      {"a.b:c:1@zip", "https://m", "a/b/c/1/c-1.zip", "https://m/a/b/c/1/c-1.zip"},
      {"a.b:c:1:x@tar.gz@ignored", "https://m/", "a/b/c/1/c-1-x.tar.gz",
       "https://m/a/b/c/1/c-1-x.tar.gz"},
      {"a:b", std::nullopt, "", ""},
      {"a:b:c:d:e", std::nullopt, "", ""},
      {"a::c", std::nullopt, "", ""},
      {"a:b:c:", std::nullopt, "", ""},
      {"a\\x:b:c", std::nullopt, "", ""},
      {"a:b/x:c", std::nullopt, "", ""},
      {"", std::nullopt, "", ""},
  };
  for (const auto& c : cases) {
    Library library;
    library.name = c.name;
    library.url = c.url;
    auto artifact = maven_artifact_path(library);
    if (c.path.empty()) {
      // The fatal check ends the test before error() is asked of a result that holds a value, so
      // the rows after a failing one do not run.
      ASSERT_FALSE(artifact) << c.name;
      EXPECT_EQ(artifact.error(), "A library uses an invalid Maven coordinate.");
      continue;
    }
    ASSERT_TRUE(artifact) << c.name;
    // The hash and size stay empty because a coordinate says nothing about either.
    EXPECT_EQ(*artifact, (DownloadArtifact{c.path, std::nullopt, std::nullopt, c.address}))
        << c.name;
  }

  // A published artifact is taken as it stands, whatever the name says.
  Library published;
  published.name = "not a coordinate";
  // The path is left empty too, and the result must still equal this artifact: no path is worked
  // out from the name to fill the gap.
  published.downloads =
      LibraryDownloads{DownloadArtifact{std::nullopt, "ab", 3, "https://h/x.jar"}, {}};
  auto taken = maven_artifact_path(published);
  ASSERT_TRUE(taken);
  EXPECT_EQ(*taken, *published.downloads->artifact);
}

// The entry for linux names a key into the classifiers, with ${arch} filled in as 64. So
// natives-linux-${arch} becomes natives-linux-64, and the artifact stored under that key is the
// answer.
TEST(Rules, FindsTheNativesJarOfThisSystem) {
  const DownloadArtifact linux_jar{"n/l-64.jar", "11", 1, "https://h/l-64.jar"};
  Library library;
  library.name = "org.lwjgl:lwjgl:3";
  library.natives = {{"linux", "natives-linux-${arch}"}, {"windows", "natives-windows-${arch}"}};
  library.downloads = LibraryDownloads{
      std::nullopt,
      {{"natives-linux-64", linux_jar},
       {"natives-windows-64",
        DownloadArtifact{std::nullopt, std::nullopt, std::nullopt, "https://h/w.jar"}}}};
  EXPECT_EQ(native_classifier(library), linux_jar);

  // The classifiers still list natives-linux-64, but without a linux entry in natives nothing
  // leads to it.
  Library elsewhere = library;
  elsewhere.natives = {{"windows", "natives-windows-${arch}"}, {"osx", "natives-osx"}};
  EXPECT_FALSE(native_classifier(elsewhere));

  // This key has no matching classifier, so the answer is empty rather than some other jar.
  Library unlisted = library;
  unlisted.natives = {{"linux", "natives-linux-32"}};
  EXPECT_FALSE(native_classifier(unlisted));

  Library no_downloads = library;
  no_downloads.downloads.reset();
  EXPECT_FALSE(native_classifier(no_downloads));

  auto legacy = read_version_metadata(fixture("mojang-version-1.12.2-legacy.json"));
  ASSERT_TRUE(legacy);
  std::vector<std::string> jars;
  for (const auto& l : legacy->libraries) {
    // The rules are asked first, so a library meant for other systems adds no jar to the list.
    if (!rules_allow(l.rules)) continue;
    if (auto jar = native_classifier(l)) jars.push_back(*jar->path);
  }
  EXPECT_THAT(
      jars,
      ElementsAre("org/lwjgl/lwjgl/lwjgl-platform/2.9.4-nightly-20150209/"
                  "lwjgl-platform-2.9.4-nightly-20150209-natives-linux.jar",
                  "net/java/jinput/jinput-platform/2.0.5/jinput-platform-2.0.5-natives-linux.jar",
                  "com/mojang/text2speech/1.10.3/text2speech-1.10.3-natives-linux.jar"));
}

// A key drops the version and classifier, so a library and its natives share one key. A name with
// fewer than two parts is its own key.
TEST(Rules, LibraryKeysAreGroupAndArtifact) {
  EXPECT_EQ(library_key("org.ow2.asm:asm:9.5"), "org.ow2.asm:asm");
  EXPECT_EQ(library_key("org.lwjgl:lwjgl:3.3.1:natives-linux"), "org.lwjgl:lwjgl");
  EXPECT_EQ(library_key("a:b"), "a:b");
  EXPECT_EQ(library_key("single"), "single");
  std::set<std::string> keys;
  collect_library_keys({lib("a:b:1"), lib("c:d:2:x")}, keys);
  EXPECT_EQ(keys, (std::set<std::string>{"a:b", "c:d"}));
  EXPECT_FALSE(library_key_is_new(keys, "a:b:9"));
  // Keys are compared whole: a:bb is new although a:b is the start of it.
  EXPECT_TRUE(library_key_is_new(keys, "a:bb:1"));
}

std::vector<std::string> names(const std::vector<Library>& libraries) {
  std::vector<std::string> out;
  for (const auto& l : libraries) out.push_back(l.name);
  return out;
}

// The child's id wins, its libraries come after the parent's, and both legacy argument texts are
// joined by one space. The asset index and Java version stay the parent's even though the child
// brings its own, which is why the two sides are given different values.
TEST(Rules, MergesALoaderProfileIntoItsGameVersion) {
  VersionMetadata parent;
  parent.id = "1.20.1";
  parent.mainClass = "net.minecraft.client.main.Main";
  // Both g:lib entries share the key g:lib, so the child's g:lib:2 replaces the plain jar and its
  // natives together.
  parent.libraries = {lib("x:a:1"), lib("g:lib:1"), lib("g:lib:1:natives-linux"), lib("y:b:1")};
  parent.minecraftArguments = "--username ${auth_player_name}";
  parent.assetIndex = AssetIndexReference{"5", "u", "s", 1};
  parent.javaVersion = JavaVersion{17};

  VersionMetadata child;
  child.id = "loader-1.20.1";
  child.inheritsFrom = "1.20.1";
  // The repeated z:c:1 stays twice: only parent entries are dropped for a key the child also has.
  child.libraries = {lib("g:lib:2"), lib("z:c:1"), lib("z:c:1")};
  child.arguments = LaunchArguments{{std::string("--child-game")}, {std::string("-Dchild")}};
  child.minecraftArguments = "--tweakClass t";
  child.assetIndex = AssetIndexReference{"other", "u2", "s2", 2};
  child.javaVersion = JavaVersion{8};

  const VersionMetadata merged = merge_inherited_version(parent, child);
  EXPECT_EQ(merged.id, "loader-1.20.1");
  EXPECT_EQ(merged.mainClass, "net.minecraft.client.main.Main");  // the child gives none
  EXPECT_THAT(names(merged.libraries), ElementsAre("x:a:1", "y:b:1", "g:lib:2", "z:c:1", "z:c:1"));
  EXPECT_EQ(merged.arguments, child.arguments);  // a parent without lists counts as two empty ones
  EXPECT_EQ(merged.minecraftArguments, "--username ${auth_player_name} --tweakClass t");
  EXPECT_EQ(merged.assetIndex, parent.assetIndex);
  EXPECT_EQ(merged.javaVersion, parent.javaVersion);
  EXPECT_FALSE(merged.inheritsFrom);

  // An empty id in the child leaves the parent's id in place, and argument lists the child does
  // not have leave the parent's unchanged.
  VersionMetadata quiet_child;
  quiet_child.mainClass = "loader.Main";
  VersionMetadata with_lists = parent;
  with_lists.arguments = LaunchArguments{{std::string("--p")}, {std::string("-Dp")}};
  // With no legacy text on either side the merged one must be absent, not an empty string.
  with_lists.minecraftArguments.reset();
  const VersionMetadata untouched = merge_inherited_version(with_lists, quiet_child);
  EXPECT_EQ(untouched.id, "1.20.1");
  EXPECT_EQ(untouched.mainClass, "loader.Main");
  EXPECT_EQ(untouched.arguments, with_lists.arguments);
  EXPECT_FALSE(untouched.minecraftArguments);

  VersionMetadata legacy_child;
  legacy_child.minecraftArguments = "--only-child";
  // With only one side present, the text is taken without a joining space.
  EXPECT_EQ(merge_inherited_version(with_lists, legacy_child).minecraftArguments, "--only-child");
}

TEST(Rules, MergesTheRealFabricProfileIntoTheRealGameVersion) {
  auto parent = read_version_metadata(fixture("mojang-version-1.20.1.json"));
  auto child =
      read_version_metadata(fixture("fabric-installed-version-fabric-loader-0.14.22-1.20.1.json"));
  ASSERT_TRUE(parent && child);
  EXPECT_EQ(child->inheritsFrom, "1.20.1");
  const VersionMetadata merged = merge_inherited_version(*parent, *child);
  EXPECT_EQ(merged.id, "fabric-loader-0.14.22-1.20.1");
  EXPECT_EQ(merged.mainClass, "net.fabricmc.loader.impl.launch.knot.KnotClient");
  // All 88 game libraries and 11 loader libraries remain, so no key of one is found in the other.
  ASSERT_EQ(merged.libraries.size(), 88u + 11u);
  EXPECT_EQ(merged.libraries.back().name, "net.fabricmc:fabric-loader:0.14.22");
  // The child's JVM arguments follow the parent's, so the last one is the child's. The spaces
  // inside it belong to the argument and must survive.
  EXPECT_EQ(std::get<std::string>(merged.arguments->jvm.back()),
            "-DFabricMcEmu= net.minecraft.client.main.Main ");
  EXPECT_EQ(merged.arguments->game.size(), parent->arguments->game.size());
  EXPECT_EQ(merged.assetIndex, parent->assetIndex);
  EXPECT_EQ(merged.downloads, parent->downloads);

  // The fabric library has no download of its own: its jar comes from its repository.
  auto loader_jar = maven_artifact_path(merged.libraries.back());
  ASSERT_TRUE(loader_jar);
  EXPECT_EQ(
      loader_jar->url,
      "https://maven.fabricmc.net/net/fabricmc/fabric-loader/0.14.22/fabric-loader-0.14.22.jar");
}

}  // namespace
}  // namespace orvel::launch_commands
