// Starts a real Java with the lists the launcher builds, in the order the launch uses: the JVM
// list, the main class, the game list. The "game" is a tiny class compiled here that prints what
// it was given, so the test sees exactly what a real client would receive.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "../test_support.hpp"
#include "commands/launch_commands/command_line.hpp"
#include "platform/process.hpp"

namespace orvel::launch_commands {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAreArray;
using testing::fixture;
using testing::TempFolder;
using testing::write_file;

// Checks the built launch arguments against a real JVM instead of comparing lists alone. The class
// below is compiled and packed into a jar, launched with the arguments built from a real version's
// metadata, and its output is split into lines and compared. It prints four facts taken from the
// JVM options, then a "--" line, then one line for each game argument, so a split, lost or
// reordered argument shows up as a different line.
constexpr const char* kFakeClient = R"(
public class FakeClient {
  public static void main(String[] args) {
    System.out.println("brand=" + System.getProperty("minecraft.launcher.brand"));
    System.out.println("version=" + System.getProperty("minecraft.launcher.version"));
    System.out.println("natives=" + System.getProperty("java.library.path"));
    System.out.println("heap=" + (Runtime.getRuntime().maxMemory() > 1024L * 1024 * 1024));
    System.out.println("--");
    for (String arg : args) System.out.println(arg);
  }
}
)";

// Waits at most two minutes for the program. A failure to run is recorded with EXPECT, since
// ASSERT cannot be used in a function that returns a value, and an empty result is handed back.
platform::CapturedRun run(const std::string& program, std::vector<std::string> args,
                          std::optional<fs::path> working_dir = std::nullopt) {
  platform::SpawnOptions options;
  options.program = program;
  options.args = std::move(args);
  options.working_dir = std::move(working_dir);
  auto result = platform::run_captured(options, std::chrono::minutes(2));
  EXPECT_TRUE(result) << program << ": " << (result ? "" : result.error().message());
  return result ? *result : platform::CapturedRun{};
}

// Keeps empty lines, because an empty game argument prints as one: "a\n\nb\n" gives "a", "" and
// "b". The final newline adds no extra element.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    out.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

TEST(JavaStart, TheGameReceivesTheBuiltArgumentsOneByOne) {
  // The absolute paths are the ones run below, so a JDK installed elsewhere still skips the test.
  if (!fs::exists("/usr/bin/javac") || !fs::exists("/usr/bin/jar") ||
      !fs::exists("/usr/bin/java")) {
    GTEST_SKIP() << "no JDK on this machine";
  }
  TempFolder temp;
  const fs::path sources = temp.path() / "src";
  const fs::path classes = temp.path() / "classes";
  write_file(sources / "FakeClient.java", kFakeClient);
  fs::create_directories(classes);
  auto compiled =
      run("/usr/bin/javac", {"-d", classes.string(), (sources / "FakeClient.java").string()});
  ASSERT_TRUE(compiled.status.success()) << compiled.err;
  const fs::path jar = temp.path() / "game folder" / "versions" / "fake" / "fake.jar";
  fs::create_directories(jar.parent_path());
  // "-C" with "." packs the contents of the folder, which puts FakeClient.class at the root of the
  // jar, where a class without a package must be.
  auto packed = run("/usr/bin/jar", {"cf", jar.string(), "-C", classes.string(), "."});
  ASSERT_TRUE(packed.status.success()) << packed.err;

  auto metadata = read_version_metadata(fixture("mojang-version-1.20.1.json"));
  ASSERT_TRUE(metadata);
  // Only the main class is swapped; the argument lists remain those of the real version.
  metadata->mainClass = "FakeClient";
  PreparedVersion version;
  version.metadata = *metadata;
  version.version_id = "1.20.1";
  // missing.jar is never created, and Java ignores absent class path entries. The fake jar comes
  // second, so it is found only if the entries are joined correctly and the space in "game folder"
  // survives.
  version.classpath = {temp.path() / "game folder" / "libraries" / "missing.jar", jar};
  version.libraries_folder = temp.path() / "game folder" / "libraries";
  version.natives_folder = temp.path() / "game folder" / "natives" / "1.20.1";
  version.assets_folder = temp.path() / "game folder" / "assets";
  version.asset_index_name = "5";
  const fs::path pack = temp.path() / "pack with spaces";
  // The pack folder becomes the working directory of the game process, so it has to exist before
  // the start.
  fs::create_directories(pack);
  fs::create_directories(version.natives_folder);

  // The player name holds a space and placeholder-shaped text: it must arrive as one argument,
  // unchanged.
  const LaunchAccount account{"6a7b-uuid", "Alex ${auth_access_token}", "secret-token"};
  const auto args = build_launch_arguments(version, account, pack, "client-id", 3);

  // Java reads options only up to the main class and passes the rest to the program, so a JVM
  // option placed later would arrive as a game argument.
  std::vector<std::string> argv = args.jvm;
  argv.push_back(version.metadata.mainClass);
  argv.insert(argv.end(), args.game.begin(), args.game.end());
  auto started = run("/usr/bin/java", argv, pack);
  ASSERT_TRUE(started.status.success()) << started.err;

  std::vector<std::string> expected = {"brand=OrvelLauncher", "version=0.1.77",
                                       "natives=" + version.natives_folder.string(), "heap=true",
                                       "--"};
  expected.insert(expected.end(), args.game.begin(), args.game.end());
  EXPECT_THAT(lines(started.out), ElementsAreArray(expected));
  EXPECT_THAT(args.game, ::testing::Contains("Alex ${auth_access_token}"));
  EXPECT_THAT(args.game, ::testing::Contains(""));  // "--xuid" gets an empty argument
}

}  // namespace
}  // namespace orvel::launch_commands
