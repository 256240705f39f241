// Forge and NeoForge installers fetched from the fake repositories, checked and really run: the
// installer jars are small Java programs compiled here with the machine's JDK.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "commands/launch_commands/loaders.hpp"
#include "fakes/game_files_zip.hpp"
#include "fakes/loader_installer_jar.hpp"
#include "fakes/loader_services_fake.hpp"
#include "game_files_support.hpp"

namespace orvel::launch_commands::testing {
namespace {

namespace fs = std::filesystem;
using fakes::FakeInstallerBehaviour;
using fakes::FakeLoaderServices;
using ::testing::ElementsAre;
using ::testing::Pair;

// Installs Forge and NeoForge from fake repositories by running small installer jars built for
// each test. A test describes the installer's behaviour, serves the jar with its checksum, and
// calls install(), which yields the launch profile or an error sentence. Results are judged by the
// profile, the files in the game folder, the progress reports, the request counts and a note the
// installer leaves when it runs. A table of broken variants covers the refusals, and the last
// tests read profiles straight from archives.
constexpr const char* kNeoForgeId = "neoforge-21.1.77";

// The members are public because the lambdas in kBadInstalls, outside the class, call profile()
// and use dirs.
class LoaderInstallerTest : public GameFilesTest {
 public:
  // A skip in SetUp also skips the test body, and the parameterized fixture inherits it, so no
  // test here needs its own check for a JDK.
  void SetUp() override {
    if (!fakes::machine_has_jdk()) GTEST_SKIP() << "no JDK on this machine";
  }

  ProgressRecorder progress;
  fs::path root = temp.path() / "own-root";
  // Created once for 1.21.1; the Forge tests use the same folders although they install for
  // 1.20.1.
  GameDirectories dirs = game_directories_under(root, "1.21.1");
  FakeLoaderServices loaders{server};

  GameFileContext context() {
    return {.data_root = root, .progress = progress.reporter("launch-9")};
  }

  LoaderInstall neoforge_install() {
    return {.java = "/usr/bin/java",
            .game_version = "1.21.1",
            .maven_version = "21.1.77",
            .installed_version_id = "neoforge-21.1.77",
            .metadata_base = "https://maven.neoforged.net/releases/net/neoforged/neoforge",
            .artifact_name = "neoforge",
            .display_name = "NeoForge"};
  }
  // Forge puts the game version into its Maven version, so the download is named by 1.20.1-47.3.12
  // while the installed profile is 1.20.1-forge-47.3.12. The two must not be swapped.
  LoaderInstall forge_install() {
    return {.java = "/usr/bin/java",
            .game_version = "1.20.1",
            .maven_version = "1.20.1-47.3.12",
            .installed_version_id = "1.20.1-forge-47.3.12",
            .metadata_base = "https://maven.minecraftforge.net/net/minecraftforge/forge",
            .artifact_name = "forge",
            .display_name = "Forge"};
  }

  // The defaults match neoforge_install(); rows change the id or the game to make a profile that
  // is well formed but does not fit.
  std::string profile(const std::string& id = kNeoForgeId, const std::string& game = "1.21.1") {
    return loaders.installed_profile(id, game, "maven.neoforged.net").dump();
  }
  // A NeoForge installer whose own profile and the one it writes are `profile()`.
  FakeInstallerBehaviour good_neoforge() {
    // profile_json is what the installer writes when run, version_json is what its jar carries.
    // They are separate so that a test can break one and leave the other good.
    return {.profile_id = kNeoForgeId, .profile_json = profile(), .version_json = profile()};
  }
  // Without a checksum the fake supplies its own; a given one is served as it stands, even if
  // malformed.
  void serve_neoforge(const FakeInstallerBehaviour& behaviour,
                      std::optional<std::string> checksum = std::nullopt) {
    auto jar = fakes::make_fake_installer_jar(behaviour);
    // ASSERT leaves only this helper; the calling test goes on, with the failure already recorded.
    ASSERT_TRUE(jar) << "the installer did not compile";
    loaders.installer(FakeLoaderServices::kNeoForgeBase, "neoforge", "21.1.77", *jar, checksum);
  }
  orvel::expected<VersionMetadata, std::string> install(const LoaderInstall& what) {
    return install_forge_loader(context(), "launch-9", client, dirs, what);
  }
  std::string installer_runs() {
    // The note lies in the game folder, and its absence means that no installer ran, which is
    // returned as empty text.
    const fs::path note = dirs.minecraft / "installer-ran.txt";
    return fs::exists(note) ? read_file(note) : "";
  }
};

TEST_F(LoaderInstallerTest, RunsTheNeoForgeInstallerAndReadsItsProfile) {
  serve_neoforge(good_neoforge());
  auto installed = install(neoforge_install());
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(installed->id, kNeoForgeId);
  EXPECT_EQ(installed->mainClass, "cpw.mods.bootstraplauncher.BootstrapLauncher");
  // Exactly two reports for the first installation, one before the download and one before the
  // run.
  EXPECT_THAT(progress.snapshot(), ElementsAre(Pair(20, "Downloading NeoForge 21.1.77"),
                                               Pair(23, "Installing NeoForge 21.1.77")));
  // There was no launcher profile file before, so a minimal one is created. An existing one is
  // left as it is, which the Forge test below checks.
  EXPECT_EQ(read_file(dirs.minecraft / "launcher_profiles.json"),
            R"({"profiles":{},"settings":{},"version":3})");
  // Run in the game folder with exactly "--installClient" and the game folder.
  EXPECT_EQ(installer_runs(), fmt::format("{}\n--installClient\n{}\n", dirs.minecraft.string(),
                                          dirs.minecraft.string()));
  EXPECT_TRUE(fs::is_regular_file(dirs.minecraft / "installers" / "neoforge" / "21.1.77" /
                                  "neoforge-21.1.77-installer.jar"));

  // Again: the kept installer is checked against a fresh checksum and the profile is reused.
  const std::string jar_path =
      FakeLoaderServices::installer_path(FakeLoaderServices::kNeoForgeBase, "neoforge", "21.1.77");
  auto again = install(neoforge_install());
  ASSERT_TRUE(again) << again.error();
  // One download of the jar over two installations, but two of the checksum: a kept file is not
  // reused on its presence alone.
  EXPECT_EQ(loaders.hits(jar_path), 1);
  EXPECT_EQ(loaders.hits(jar_path + ".sha1"), 2);
  const std::string runs = installer_runs();
  // One run writes three lines: the working folder, the option and the folder argument. A second
  // run would change the count.
  EXPECT_EQ(std::count(runs.begin(), runs.end(), '\n'), 3);  // still the one run
}

TEST_F(LoaderInstallerTest, AMatchingForgeProfileIsReusedWithoutAnyRequest) {
  // Id and game version match, which is enough for reuse here: the profile names no main class and
  // is still accepted.
  write_file(dirs.versions / "1.20.1-forge-47.3.12" / "1.20.1-forge-47.3.12.json",
             R"({"id":"1.20.1-forge-47.3.12","inheritsFrom":"1.20.1"})");
  auto installed = install(forge_install());
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(installed->mainClass, "");
  EXPECT_EQ(server.total_hits(), 0);
  EXPECT_TRUE(progress.snapshot().empty());
}

TEST_F(LoaderInstallerTest, RunsTheForgeInstallerLeavingAnExistingLauncherProfileAlone) {
  write_file(dirs.minecraft / "launcher_profiles.json", "{\"mine\": true}");
  // An earlier profile for another game version is not reused.
  write_file(dirs.versions / "1.20.1-forge-47.3.12" / "1.20.1-forge-47.3.12.json",
             R"({"id":"1.20.1-forge-47.3.12","inheritsFrom":"1.19.2"})");
  // version_json is left out: a Forge installer is accepted without a profile in its jar, while
  // for NeoForge the same gap is an error.
  auto jar =
      fakes::make_fake_installer_jar({.profile_id = "1.20.1-forge-47.3.12",
                                      .profile_json = profile("1.20.1-forge-47.3.12", "1.20.1")});
  ASSERT_TRUE(jar);
  loaders.installer(FakeLoaderServices::kForgeBase, "forge", "1.20.1-47.3.12", *jar);
  auto installed = install(forge_install());
  ASSERT_TRUE(installed) << installed.error();
  // The earlier file said 1.19.2, so this value can only come from the profile the installer
  // wrote.
  EXPECT_EQ(installed->inheritsFrom, "1.20.1");
  EXPECT_EQ(read_file(dirs.minecraft / "launcher_profiles.json"), "{\"mine\": true}");
}

// One broken installation. arrange may change the fixture, the installer's behaviour, the served
// checksum and the request; whatever it leaves alone stays valid, so the sentence belongs to that
// one change.
struct BadInstall {
  const char* name;
  std::function<void(LoaderInstallerTest&, FakeInstallerBehaviour&, std::optional<std::string>&,
                     LoaderInstall&)>
      arrange;
  std::string sentence;
};

// The checksum rows sit around the valid form: 39 and 41 digits fail on length, while 40 times "A"
// is well formed and fails only against the jar's bytes. The two size rows use 1,025 and
// 16,777,217 bytes, each one past a power of two. Some sentences say Forge although NeoForge is
// being installed; the text is compared exactly, so it has to stay that way.
const BadInstall kBadInstalls[] = {
    {"Checksum39Digits", [](auto&, auto&, auto& sum, auto&) { sum = std::string(39, 'a'); },
     "Forge returned an invalid installer checksum."},
    {"Checksum41Digits", [](auto&, auto&, auto& sum, auto&) { sum = std::string(41, 'a'); },
     "Forge returned an invalid installer checksum."},
    {"ChecksumWithFileName",
     [](auto&, auto&, auto& sum, auto&) { sum = std::string(40, 'a') + "  installer.jar"; },
     "Forge returned an invalid installer checksum."},
    {"ChecksumNotUtf8", [](auto&, auto&, auto& sum, auto&) { sum = std::string(40, 'a') + "\xff"; },
     "Forge returned an invalid installer checksum."},
    {"ChecksumPastItsCap", [](auto&, auto&, auto& sum, auto&) { sum = std::string(1025, ' '); },
     "A game download exceeds its safety limit."},
    {"ChecksumOfOtherBytes", [](auto&, auto&, auto& sum, auto&) { sum = std::string(40, 'A'); },
     "A downloaded Minecraft file failed its integrity check."},
    {"ExitWithBlankOutput",
     [](auto&, auto& b, auto&, auto&) {
       // Both streams hold only white space, which counts as no details, so the fixed sentence is
       // used instead of an empty ending.
       b.exit_code = 1;
       b.stdout_text = "\n   \n";
       b.stderr_text = "\r\n";
     },
     "NeoForge installation failed: No installer details were returned."},
    {"ExitWithDetails",
     [](auto&, auto& b, auto&, auto&) {
       // Blank lines on standard output are passed over, and the first line with text is taken
       // from standard error and trimmed: "Processor failed: boom". The "more" line after it is
       // dropped.
       b.exit_code = 4;
       b.stdout_text = "\n \t\n";
       b.stderr_text = "  Processor failed: boom  \nmore\n";
     },
     "NeoForge installation failed: Processor failed: boom"},
    {"NoProfileWritten", [](auto&, auto& b, auto&, auto&) { b.profile_id.reset(); },
     "Forge installed without creating a launch profile."},
    {"ProfileNotJson", [](auto&, auto& b, auto&, auto&) { b.profile_json = "{\"id\": "; },
     "Forge created an invalid launch profile."},
    {"ProfileOfAnotherGame",
     [](auto& t, auto& b, auto&, auto&) { b.profile_json = t.profile(kNeoForgeId, "1.21"); },
     "Forge created an incompatible launch profile."},
    {"ProfileWithoutMainClass",
     [](auto&, auto& b, auto&, auto&) {
       // Id and game are right and only the main class is missing. After a NeoForge run that is an
       // error, unlike in the Forge reuse test above.
       b.profile_json = R"({"id":"neoforge-21.1.77","inheritsFrom":"1.21.1"})";
     },
     "Forge created an incompatible launch profile."},
    {"NoVersionJson", [](auto&, auto& b, auto&, auto&) { b.version_json.reset(); },
     "The NeoForge installer has no launch profile."},
    {"VersionJsonInvalid", [](auto&, auto& b, auto&, auto&) { b.version_json = "[1,"; },
     "The NeoForge launch profile is invalid."},
    {"VersionJsonIdOnlyDots",
     [](auto& t, auto& b, auto&, auto&) { b.version_json = t.profile("..", "1.21.1"); },
     "NeoForge supplied an incompatible launch profile."},
    {"VersionJsonIdWithParentPart",
     [](auto& t, auto& b, auto&, auto&) { b.version_json = t.profile("../../x", "1.21.1"); },
     "NeoForge supplied an incompatible launch profile."},
    {"VersionJsonIdRooted",
     [](auto& t, auto& b, auto&, auto&) { b.version_json = t.profile("/tmp/x", "1.21.1"); },
     "NeoForge supplied an incompatible launch profile."},
    {"VersionJsonOfAnotherGame",
     [](auto& t, auto& b, auto&, auto&) { b.version_json = t.profile(kNeoForgeId, "1.20.1"); },
     "NeoForge supplied an incompatible launch profile."},
    {"VersionJsonTooLarge",
     [](auto&, auto& b, auto&, auto&) { b.version_json = std::string(16'777'217, ' '); },
     "The NeoForge launch profile is too large."},
    {"LauncherProfilesIsAFolder",
     [](auto& t, auto&, auto&, auto&) {
       // A folder under the file's name makes writing the file impossible.
       fs::create_directories(t.dirs.minecraft / "launcher_profiles.json");
     },
     "The Forge launcher profile file could not be created."},
    {"JavaMissing", [](auto&, auto&, auto&, auto& what) { what.java = "/nonexistent/bin/java"; },
     "The Forge installer could not be started."},
};

class LoaderInstallerFailureTest : public LoaderInstallerTest,
                                   public ::testing::WithParamInterface<BadInstall> {};

TEST_P(LoaderInstallerFailureTest, EndsWithItsSentence) {
  FakeInstallerBehaviour behaviour = good_neoforge();
  std::optional<std::string> checksum;
  LoaderInstall what = neoforge_install();
  // Has to run before the installer is served, because the jar is built from the behaviour and
  // goes out with the checksum chosen here.
  GetParam().arrange(*this, behaviour, checksum, what);
  serve_neoforge(behaviour, checksum);
  auto result = install(what);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), GetParam().sentence);
  // The path is derived from the request after arrange has changed it. Whatever the failure, no
  // partial download may remain beside it.
  const fs::path installer = loader_installer_path(dirs.minecraft, what);
  EXPECT_FALSE(fs::exists(temporary_download_path(installer))) << installer;
}

INSTANTIATE_TEST_SUITE_P(Cases, LoaderInstallerFailureTest, ::testing::ValuesIn(kBadInstalls),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoaderInstallerTest, AnInstallerThatIsNoArchiveIsRefused) {
  // No checksum is given, so the text passes the integrity check and is refused only when it is
  // opened as an archive.
  loaders.installer(FakeLoaderServices::kNeoForgeBase, "neoforge", "21.1.77", "not a zip at all");
  EXPECT_EQ(install(neoforge_install()).error(), "The NeoForge installer is not a valid archive.");
}

TEST_F(LoaderInstallerTest, ReadsTheRealNeoForgeProfileFromAnInstaller) {
  const std::string real = read_file(fs::path(ORVEL_SOURCE_DIR) /
                                     "tests/commands/launch_commands/integration/loader_fixtures/"
                                     "neoforge-21.1.172-version.json");
  const fs::path jar = temp.path() / "installer.jar";
  write_file(jar, fakes::make_stored_zip({{"version.json", real}}));
  auto profile = read_neoforge_installer_profile(jar, "1.21.1");
  ASSERT_TRUE(profile) << profile.error();
  EXPECT_EQ(profile->id, "neoforge-21.1.172");
  // The profile is for 1.21.1, so asking for 1.21 must fail: game versions are compared whole, not
  // by prefix.
  EXPECT_EQ(read_neoforge_installer_profile(jar, "1.21").error(),
            "NeoForge supplied an incompatible launch profile.");
  EXPECT_EQ(read_neoforge_installer_profile(temp.path() / "missing.jar", "1.21.1").error(),
            "The NeoForge installer is unavailable.");
}

TEST_F(LoaderInstallerTest, AProfileWhoseBytesAreDamagedInTheArchiveCannotBeRead) {
  // The name has 12 characters, so the changed byte is at 30 + 12 + 2 = 44, the third byte of the
  // data. One flipped bit keeps every length and offset intact, so the member is still found but
  // no longer matches its stored CRC.
  std::string zip = fakes::make_stored_zip({{"version.json", profile()}});
  // A stored member's data follows its 30-byte local header and its name.
  zip[30 + std::string_view("version.json").size() + 2] ^= 0x01;
  const fs::path jar = temp.path() / "damaged.jar";
  write_file(jar, zip);
  EXPECT_EQ(read_neoforge_installer_profile(jar, "1.21.1").error(),
            "The NeoForge launch profile could not be read.");
}

}  // namespace
}  // namespace orvel::launch_commands::testing
