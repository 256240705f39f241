// The loader step against the fakes: Fabric and Quilt profiles merged into the game version,
// Forge and NeoForge chosen from their repositories and installed with Java settled first, and a
// whole preparation of a NeoForge and a Fabric version on an empty data root.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "commands/launch_commands/java_runtime.hpp"
#include "commands/launch_commands/loader_resolution.hpp"
#include "commands/launch_commands/preparation.hpp"
#include "fakes/game_files_publisher.hpp"
#include "fakes/java_runtime_fake.hpp"
#include "fakes/loader_installer_jar.hpp"
#include "fakes/loader_services_fake.hpp"
#include "game_files_support.hpp"

namespace orvel::launch_commands::testing {
namespace {

namespace fs = std::filesystem;
using fakes::FakeLoaderServices;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Pair;
using Reports = std::vector<std::pair<int, std::string>>;

// The smallest game version that a loader profile can be merged into: an id, a main class and one
// library to look for afterwards. Leaving `java` out matters, because the loader step then asks
// for Java 8.
VersionMetadata vanilla(std::string id, std::optional<std::uint32_t> java = std::nullopt) {
  VersionMetadata m;
  m.id = std::move(id);
  m.mainClass = "net.minecraft.client.main.Main";
  Library library;
  library.name = "com.mojang:brigadier:1.1.8";
  m.libraries = {library};
  if (java) m.javaVersion = JavaVersion{*java};
  return m;
}

// Shared ground for the loader tests: both fakes publish on the one test server, and `resolve`
// runs the real loader step against it. Members are initialised in declaration order, so `root`
// has to stay ahead of `dirs`, which is computed from it.
class LoaderResolutionTest : public GameFilesTest {
 public:
  ProgressRecorder progress;
  fs::path root = temp.path() / "own-root";
  GameDirectories dirs = game_directories_under(root, "1.21.1");
  FakeLoaderServices loaders{server};
  fakes::FakeJavaRuntimes runtimes{server};
  // Java on this machine as the step sees it: none unless a test says otherwise.
  std::optional<fs::path> machine_java{};
  // Records every major version the step looks for, which lets a test prove both which Java was
  // wanted and that none was asked for.
  std::vector<std::uint32_t> java_asked{};

  // Lets the failure table's lambdas, which are not members of the fixture, add routes to the
  // server.
  fakes::FakeServer& fake() { return server; }

  GameFileContext context() {
    return {.data_root = root, .progress = progress.reporter("launch-5")};
  }
  // The callback reads `machine_java` when it is called, so a test may set it at any time before
  // resolving. It captures `this`, so the options must not outlive the fixture.
  LoaderResolutionOptions options() {
    return {.find_java = [this](std::uint32_t major) {
      java_asked.push_back(major);
      return machine_java;
    }};
  }
  orvel::expected<VersionMetadata, std::string> resolve(std::string_view loader,
                                                        VersionMetadata game,
                                                        std::optional<std::string> pinned = {}) {
    // The id is copied first because `game` is moved from in the call below, and the order in
    // which arguments are evaluated is not fixed.
    const std::string version = game.id;
    return resolve_loader_version(loader, std::move(game), version, pinned, context(), client,
                                  "launch-5", dirs, options());
  }
};

TEST_F(LoaderResolutionTest, FabricMergesTheChosenProfileIntoTheGameVersion) {
  // Both builds are stable, so the first listed one is chosen. Only its profile is published, and
  // picking 0.16.9 would fail on the missing profile.
  loaders.loader_list(false, "1.20.1",
                      FakeLoaderServices::loader_list_body({{"0.16.10", true}, {"0.16.9", true}}));
  loaders.loader_profile(false, "1.20.1", "0.16.10");
  auto merged = resolve("fabric", vanilla("1.20.1"));
  ASSERT_TRUE(merged) << merged.error();
  // The id and main class come from the loader profile and replace those of the game version.
  EXPECT_EQ(merged->id, "fabric-loader-0.16.10-1.20.1");
  EXPECT_EQ(merged->mainClass, "net.fabricmc.loader.impl.launch.knot.KnotClient");
  std::vector<std::string> names;
  // Libraries are combined, not replaced: the loader's own and the game's brigadier must both be
  // in the result.
  for (const Library& library : merged->libraries) names.push_back(library.name);
  EXPECT_THAT(names, Contains("net.fabricmc:fabric-loader:0.16.10"));
  EXPECT_THAT(names, Contains("com.mojang:brigadier:1.1.8"));
  EXPECT_THAT(progress.snapshot(), ElementsAre(Pair(15, "Resolving Fabric Loader")));
  // A Fabric profile is only merged, with no installer to run, so the step never looks for Java.
  EXPECT_TRUE(java_asked.empty());
}

TEST_F(LoaderResolutionTest, QuiltUsesAPinnedVersionEvenWhenUnstable) {
  // Without the pin this list would not lead to the beta. Only the beta's profile is published, so
  // any other choice fails.
  loaders.loader_list(true, "1.20.1",
                      FakeLoaderServices::loader_list_body(
                          {{"0.28.0-beta.2", false}, {"0.27.1", false}, {"0.26.0", true}}));
  loaders.loader_profile(true, "1.20.1", "0.28.0-beta.2");
  auto merged = resolve("quilt", vanilla("1.20.1"), "0.28.0-beta.2");
  ASSERT_TRUE(merged) << merged.error();
  EXPECT_EQ(merged->id, "quilt-loader-0.28.0-beta.2-1.20.1");
  EXPECT_THAT(progress.snapshot(), ElementsAre(Pair(15, "Resolving Quilt Loader")));
}

TEST_F(LoaderResolutionTest, ForgeTakesTheLastListedBuildWhateverThePin) {
  machine_java = "/usr/bin/java";
  // The wanted build is 47.3.12 because it is the last entry for 1.20.1. Both the higher number
  // and the pin passed below point to 47.3.20, and neither changes the result.
  loaders.maven_metadata(FakeLoaderServices::kForgeBase,
                         {"1.20.1-47.3.20", "1.19.2-43.2.0", "1.20.1-47.3.12"});
  // An earlier installation of that build: reused without running anything.
  write_file(dirs.versions / "1.20.1-forge-47.3.12" / "1.20.1-forge-47.3.12.json",
             R"({"id":"1.20.1-forge-47.3.12","inheritsFrom":"1.20.1",
                 "mainClass":"cpw.mods.bootstraplauncher.BootstrapLauncher"})");
  auto merged = resolve("forge", vanilla("1.20.1", 17), "47.3.20");
  ASSERT_TRUE(merged) << merged.error();
  EXPECT_EQ(merged->id, "1.20.1-forge-47.3.12");
  EXPECT_EQ(merged->mainClass, "cpw.mods.bootstraplauncher.BootstrapLauncher");
  // Java is settled even when the installed build is reused, with the major version taken from the
  // game's metadata.
  EXPECT_THAT(java_asked, ElementsAre(17u));
  EXPECT_THAT(progress.snapshot(), ElementsAre(Pair(15, "Resolving Forge")));
  EXPECT_EQ(server.total_hits(), 1);  // the metadata only
}

TEST_F(LoaderResolutionTest, NeoForgeForTheLegacyGameVersionUsesTheForgeArtifact) {
  if (!fakes::machine_has_jdk()) GTEST_SKIP() << "no JDK on this machine";
  machine_java = "/usr/bin/java";
  // For game 1.20.1 the builds come from a separate repository path, and the installer is
  // published under the artifact name "forge".
  loaders.maven_metadata(FakeLoaderServices::kNeoForgeLegacyBase,
                         {"1.20.1-47.1.3", "1.20.1-47.1.100"});
  const std::string id = "1.20.1-forge-47.1.100";
  // One document serves as both the launcher profile and the version file in the jar, so the id is
  // the same wherever the step reads it.
  const std::string profile = loaders.installed_profile(id, "1.20.1", "maven.neoforged.net").dump();
  auto jar = fakes::make_fake_installer_jar(
      {.profile_id = id, .profile_json = profile, .version_json = profile});
  ASSERT_TRUE(jar);
  loaders.installer(FakeLoaderServices::kNeoForgeLegacyBase, "forge", "1.20.1-47.1.100", *jar);
  auto merged = resolve("neoforge", vanilla("1.20.1"));
  ASSERT_TRUE(merged) << merged.error();
  EXPECT_EQ(merged->id, id);  // the installer's own id, not "neoforge-…"
  // The metadata names no Java version, so the step falls back to 8.
  EXPECT_THAT(java_asked, ElementsAre(8u));
  // The numerically highest build, 47.1.100, is the one fetched, and its installer is downloaded
  // exactly once.
  EXPECT_EQ(loaders.hits(FakeLoaderServices::installer_path(FakeLoaderServices::kNeoForgeLegacyBase,
                                                            "forge", "1.20.1-47.1.100")),
            1);
}

TEST_F(LoaderResolutionTest, JavaIsProvidedBeforeTheRepositoryIsAsked) {
  // The machine has no Java here, so the runtime must come from the fake Mojang index.
  runtimes.add("linux", "java-runtime-delta", fakes::working_runtime_files(21, ""));
  runtimes.publish();
  // The only listed build is for another game version, so resolving is bound to fail. The runtime
  // that is on disk afterwards proves that Java was settled before the listing was judged.
  loaders.maven_metadata(FakeLoaderServices::kNeoForgeBase, {"20.4.80"});
  auto merged = resolve("neoforge", vanilla("1.21.1", 21));
  EXPECT_EQ(merged.error(), "NeoForge does not support Minecraft 1.21.1.");
  EXPECT_EQ(runtimes.index_hits(), 1);
  const Reports reports = progress.snapshot();
  // This must be fatal, because the next lines index into the reports.
  ASSERT_GE(reports.size(), 3u);
  EXPECT_THAT(reports[0], Pair(15, "Resolving NeoForge"));
  EXPECT_THAT(reports[1], Pair(88, "Downloading Mojang Java 21 runtime"));
  // The runtime stays in place although the loader step failed.
  EXPECT_TRUE(
      fs::is_regular_file(root / "minecraft" / "runtime" / "java-runtime-delta" / "bin" / "java"));
}

// One failing case: `arrange` sets up the fakes on the running fixture, and `sentence` is the
// complete error text, compared exactly.
struct BadResolution {
  const char* name;
  const char* loader;
  std::function<void(LoaderResolutionTest&)> arrange;
  std::optional<std::string> pinned;
  std::string sentence;
};

// Each case publishes just enough to reach its own failure, so an earlier step must not fail
// first. The shared test body gives the machine a Java, which lets the Forge and NeoForge cases
// get as far as their repositories.
const BadResolution kBadResolutions[] = {
    {"FabricListNotJson",
     "fabric",
     [](auto& t) { t.loaders.loader_list(false, "1.20.1", "[{\"loader\":"); },
     {},
     "Minecraft returned invalid metadata."},
    {"FabricProfileInvalid",
     "fabric",
     [](auto& t) {
       // The list is good and offers 0.1, so the error can come only from the profile, whose "id"
       // key appears twice.
       t.loaders.loader_list(false, "1.20.1",
                             FakeLoaderServices::loader_list_body({{"0.1", true}}));
       t.fake().route("/v2/versions/loader/1.20.1/0.1/profile/json",
                      fakes::FakeReply::json(R"({"id":"x","id":"y"})"));
     },
     {},
     "Minecraft returned invalid metadata."},
    {"FabricPinNotListed", "fabric",
     [](auto& t) {
       // 0.1 is stable and would be chosen without a pin. With 0.2 pinned, the step reports an
       // error instead of substituting it.
       t.loaders.loader_list(false, "1.20.1",
                             FakeLoaderServices::loader_list_body({{"0.1", true}}));
     },
     "0.2", "This modpack\u2019s pinned loader is not available for its Minecraft version."},
    {"QuiltEmptyListPinned", "quilt", [](auto& t) { t.loaders.loader_list(true, "1.20.1", "[]"); },
     "0.1", "This modpack\u2019s pinned loader is not available for its Minecraft version."},
    {"QuiltEmptyList",
     "quilt",
     [](auto& t) { t.loaders.loader_list(true, "1.20.1", "[]"); },
     {},
     "The selected loader does not support this Minecraft version."},
    {"FabricServiceDown", "fabric", [](auto&) {}, {}, "Minecraft rejected a download (HTTP 404)."},
    {"ForgeMetadataNotUtf8",
     "forge",
     [](auto& t) {
       // The byte 0xff never occurs in UTF-8. The valid build in front of it does not help,
       // because the document is refused as a whole.
       t.loaders.maven_metadata_body(FakeLoaderServices::kForgeBase,
                                     "<version>1.20.1-47.3.12</version>\xff");
     },
     {},
     "Forge returned invalid version metadata."},
    {"ForgeWithoutBuilds",
     "forge",
     [](auto& t) { t.loaders.maven_metadata(FakeLoaderServices::kForgeBase, {"1.19.2-43.2.0"}); },
     {},
     "Forge does not support Minecraft 1.20.1."},
    {"NeoForgeMetadataNotUtf8",
     "neoforge",
     [](auto& t) {
       // 0xc3 opens a two-byte sequence and "(" cannot continue one. It is also not a hex digit,
       // so the escape ends where intended.
       t.loaders.maven_metadata_body(FakeLoaderServices::kNeoForgeLegacyBase, "\xc3(");
     },
     {},
     "NeoForge returned invalid version metadata."},
    {"NeoForgePinUnavailable", "neoforge",
     [](auto& t) {
       t.loaders.maven_metadata(FakeLoaderServices::kNeoForgeLegacyBase, {"1.20.1-47.1.3"});
     },
     "47.1.9", "This pack requires NeoForge 47.1.9, which is unavailable for Minecraft 1.20.1."},
    {"ForgeJavaUnavailable",
     "forge",
     [](auto& t) {
       // Undoes the Java that the test body sets before calling `arrange`. With an empty index
       // there is no runtime to download either, and the 8 in the sentence is the fallback for
       // metadata without a Java version.
       t.machine_java.reset();
       t.runtimes.serve_index("{}");
     },
     {},
     "Mojang does not provide Java 8 for this PC."},
};

class LoaderResolutionFailureTest : public LoaderResolutionTest,
                                    public ::testing::WithParamInterface<BadResolution> {};

TEST_P(LoaderResolutionFailureTest, EndsWithItsSentence) {
  // This has to come before `arrange`, so that a case can take the machine's Java away again.
  machine_java = "/usr/bin/java";
  GetParam().arrange(*this);
  auto result = resolve(GetParam().loader, vanilla("1.20.1"), GetParam().pinned);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), GetParam().sentence);
}

// GoogleTest builds the test names from `name`, so each entry needs a unique one made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, LoaderResolutionFailureTest, ::testing::ValuesIn(kBadResolutions),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- whole preparations ----

class LoaderPreparationTest : public LoaderResolutionTest {
 public:
  // Runs the full preparation for the version that `game` publishes, without a pin. Called twice
  // in one test, it works on the same data root, which is how the repeat runs are checked.
  orvel::expected<PreparedVersion, std::string> prepare(fakes::FakeGamePublisher& game,
                                                        std::string_view loader) {
    // Forwards every argument unchanged and adds only the fixture's `options()`, so a whole
    // preparation also sees `machine_java` instead of the Java really installed.
    LoaderResolver resolver =
        [this](std::string_view name, VersionMetadata metadata, std::string_view version,
               const std::optional<std::string>& pinned, const GameFileContext& ctx,
               const core::HttpClient& http, std::string_view id, const GameDirectories& folders) {
          return resolve_loader_version(name, std::move(metadata), version, pinned, ctx, http, id,
                                        folders, options());
        };
    return prepare_game_version(context(), client, "launch-5", game.shape().id, loader,
                                std::nullopt, resolver);
  }
};

TEST_F(LoaderPreparationTest, PutsANeoForgeVersionOnDiskWithJavaAndInstallerBeforeTheLibraries) {
  if (!fakes::machine_has_jdk()) GTEST_SKIP() << "no JDK on this machine";
  fakes::FakeGamePublisher game(server, {.id = "1.21.1", .java_major = 21});
  game.publish();
  // The runtime's "java" answers 21 and hands the installer to the machine's own Java.
  runtimes.add("linux", "java-runtime-delta", fakes::working_runtime_files(21, "/usr/bin/java"));
  runtimes.publish();
  // The step should pick 21.1.77: above 21.1.9 by number, and preferred to the higher 21.1.80
  // because that is a beta.
  loaders.maven_metadata(FakeLoaderServices::kNeoForgeBase, {"21.1.9", "21.1.77", "21.1.80-beta"});
  const std::string profile =
      loaders.installed_profile("neoforge-21.1.77", "1.21.1", "maven.neoforged.net").dump();
  auto jar = fakes::make_fake_installer_jar(
      {.profile_id = "neoforge-21.1.77", .profile_json = profile, .version_json = profile});
  ASSERT_TRUE(jar);
  loaders.installer(FakeLoaderServices::kNeoForgeBase, "neoforge", "21.1.77", *jar);

  auto prepared = prepare(game, "NeoForge");
  ASSERT_TRUE(prepared) << prepared.error();
  // The prepared version carries the id of the installed loader profile, not the game's 1.21.1.
  EXPECT_EQ(prepared->version_id, "neoforge-21.1.77");
  EXPECT_EQ(prepared->metadata.mainClass, "cpw.mods.bootstraplauncher.BootstrapLauncher");
  EXPECT_EQ(prepared->java_major_version, 21u);
  // This library is named by the loader's profile, so finding it on disk shows that the merged
  // list was downloaded, not just the game's own.
  EXPECT_TRUE(fs::is_regular_file(root / "minecraft" / "libraries" /
                                  "net/fake/loader-module-1/1.0/loader-module-1-1.0.jar"));
  EXPECT_TRUE(fs::is_regular_file(root / "minecraft" / "versions" / "neoforge-21.1.77" /
                                  "neoforge-21.1.77.json"));

  // 15, then Java from 88 up, then 20 and 23 of the installer, and only then the libraries.
  const Reports reports = progress.snapshot();
  // Gives the position of the first report that starts with `prefix`, or `reports.size()` if there
  // is none. Order is compared by position because the percentages fall back, from 97 for Java to
  // 20 for the installer.
  auto at = [&](const std::string& prefix) {
    return std::find_if(reports.begin(), reports.end(),
                        [&](const auto& r) { return r.second.rfind(prefix, 0) == 0; }) -
           reports.begin();
  };
  const auto resolving = at("Resolving NeoForge");
  const auto java = at("Downloading Mojang Java 21 runtime");
  const auto java_done = at("Installing Java 21: ");
  const auto downloading = at("Downloading NeoForge 21.1.77");
  const auto installing = at("Installing NeoForge 21.1.77");
  const auto libraries = at("Checking libraries ");
  // A missing report would sit at `reports.size()`, past every real one. Once the last stage is
  // known to be present, the chain of comparisons below also shows that each earlier stage was
  // reported.
  ASSERT_LT(libraries, static_cast<std::ptrdiff_t>(reports.size()));
  EXPECT_LT(at("Checking Minecraft client"), resolving);
  EXPECT_LT(resolving, java);
  EXPECT_LT(java, java_done);
  EXPECT_LT(java_done, downloading);
  EXPECT_LT(downloading, installing);
  EXPECT_LT(installing, libraries);
  EXPECT_EQ(reports[java_done].first, 97);
  EXPECT_EQ(reports[downloading].first, 20);
  EXPECT_EQ(reports[installing].first, 23);

  // A second run requests only the documents read afresh on every call (the installer's
  // checksum among them) and downloads no file again.
  const std::size_t before = server.requests().size();
  auto again = prepare(game, "NeoForge");
  ASSERT_TRUE(again) << again.error();
  std::vector<std::string> paths;
  const auto requests = server.requests();
  for (std::size_t i = before; i < requests.size(); ++i) paths.push_back(requests[i].path);
  // The match is exact in content and order: manifest, game metadata, NeoForge listing, installer
  // checksum. A request for the runtime index, the installer jar or any library would fail it.
  EXPECT_THAT(
      paths,
      ElementsAre(fakes::FakeGamePublisher::kManifestPath, game.metadata_file.path,
                  "/releases/net/neoforged/neoforge/maven-metadata.xml",
                  "/releases/net/neoforged/neoforge/21.1.77/neoforge-21.1.77-installer.jar.sha1"));
}

TEST_F(LoaderPreparationTest, PutsAFabricVersionOnDisk) {
  fakes::FakeGamePublisher game(server, {.id = "1.20.1"});
  game.publish();
  loaders.loader_list(false, "1.20.1", FakeLoaderServices::loader_list_body({{"0.16.10", true}}));
  // The last argument gives the profile three libraries, which is the count expected from the
  // server further down.
  loaders.loader_profile(false, "1.20.1", "0.16.10", 3);
  auto prepared = prepare(game, "Fabric");
  ASSERT_TRUE(prepared) << prepared.error();
  EXPECT_EQ(prepared->version_id, "fabric-loader-0.16.10-1.20.1");
  EXPECT_TRUE(fs::is_regular_file(root / "minecraft" / "libraries" /
                                  "net/fabricmc/fabric-loader/0.16.10/fabric-loader-0.16.10.jar"));
  EXPECT_EQ(loaders.library_hits(), 3);
  // No Java was looked for during the whole preparation, unlike with NeoForge.
  EXPECT_TRUE(java_asked.empty());
  // The hit count adds up over both runs, so a total still at 3, not 6, means that nothing was
  // downloaded again.
  auto again = prepare(game, "Fabric");
  ASSERT_TRUE(again) << again.error();
  // Libraries without a digest are kept as they are.
  EXPECT_EQ(loaders.library_hits(), 3);
}

}  // namespace
}  // namespace orvel::launch_commands::testing
