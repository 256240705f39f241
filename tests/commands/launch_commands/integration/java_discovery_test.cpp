// Java discovery against real files and real child processes: "java" programs are small shell
// scripts that print a chosen "-version" text, or never answer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include <fmt/format.h>

#include "commands/launch_commands/java_runtime.hpp"
#include "commands/launch_commands/test_support.hpp"
#include "fakes/java_runtime_fake.hpp"
#include "support/scoped_env.hpp"

namespace orvel::launch_commands::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

constexpr std::chrono::milliseconds kShortLimit{400};

void write_program(const fs::path& path, const std::string& script) {
  write_file(path, script);
  ::chmod(path.c_str(), 0755);
}

// A "java" that names `version` and appends a line to `log` each time it is asked.
std::string counting_java(const std::string& version, const fs::path& log) {
  return fmt::format("#!/bin/sh\necho probed >> '{}'\necho 'openjdk version \"{}\"' >&2\n",
                     log.string(), version);
}

int line_count(const fs::path& path) {
  if (!fs::exists(path)) return 0;
  const std::string text = read_file(path);
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

TEST(JavaVersionText, ReadsTheQuotedVersion) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> major;
  };
  const Case cases[] = {
      {"openjdk version \"1.8.0_392\"\nOpenJDK Runtime", 8},
      {"openjdk version \"17.0.9\" 2023-10-17", 17},
      {"java version \"21\" 2023-09-19 LTS", 21},
      {"openjdk version \"+25.0.1\"", 25},
      {"openjdk version \"1\"", std::nullopt},
      {"openjdk version \"1.x\"", std::nullopt},
      {"openjdk version \"\"", std::nullopt},
      {"no quote at all 17.0.9", std::nullopt},
      {"one quote \"17.0.1 and the rest", 17},
      {"openjdk version \"99999999999.0\"", std::nullopt},
      {"openjdk version \"-17\"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_java_version_text(c.text), c.major) << c.text;
}

TEST(JavaProbe, RunsTheJavaBesideTheCandidateOrTheCandidateItself) {
  TempFolder temp;
  write_program(temp.path() / "with" / "java",
                fakes::fake_java_script("openjdk version \"17.0.9\""));
  write_program(temp.path() / "with" / "launcher",
                fakes::fake_java_script("openjdk version \"8\""));
  write_program(temp.path() / "without" / "launcher",
                fakes::fake_java_script("openjdk version \"1.8.0_392\""));
  EXPECT_EQ(probe_java_major_version(temp.path() / "with" / "launcher"), 17u);
  EXPECT_EQ(probe_java_major_version(temp.path() / "without" / "launcher"), 8u);
  EXPECT_EQ(probe_java_major_version(temp.path() / "missing" / "java"), std::nullopt);
  write_program(temp.path() / "silent" / "java", "#!/bin/sh\necho 'no version here'\n");
  EXPECT_EQ(probe_java_major_version(temp.path() / "silent" / "java"), std::nullopt);
}

// Sets the modification time `age` before now, as an installed binary has.
void age_file(const fs::path& path, std::chrono::seconds age) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

TEST(JavaProbe, AnAnswerIsRememberedUntilTheBinaryChanges) {
  TempFolder temp;
  const fs::path log = temp.path() / "probes.log";
  const fs::path java = temp.path() / "jdk" / "bin" / "java";
  write_program(java, counting_java("17.0.9", log));
  age_file(java, std::chrono::hours(2));
  EXPECT_EQ(probe_java_major_version(java), 17u);
  EXPECT_EQ(probe_java_major_version(java), 17u);
  EXPECT_EQ(line_count(log), 1);

  struct Change {
    const char* what;
    std::function<void()> apply;
    std::uint32_t major;
  };
  const fs::path spare = temp.path() / "spare";
  const Change changes[] = {
      // Another size, written with the old modification time back in place.
      {"size",
       [&] {
         const auto old_time = fs::last_write_time(java);
         write_program(java, counting_java("21", log));
         fs::last_write_time(java, old_time);
       },
       21},
      // The same bytes count, only the time moves.
      {"modification time",
       [&] {
         write_program(java, counting_java("25", log));
         age_file(java, std::chrono::hours(1));
       },
       25},
      // Another file put in its place (a package upgrade), same size and time as before.
      {"replaced file",
       [&] {
         const auto old_time = fs::last_write_time(java);
         write_program(spare, counting_java("17", log));
         fs::last_write_time(spare, old_time);
         fs::rename(spare, java);
       },
       17},
  };
  int probes = 1;
  for (const Change& change : changes) {
    change.apply();
    EXPECT_EQ(probe_java_major_version(java), change.major) << change.what;
    EXPECT_EQ(probe_java_major_version(java), change.major) << change.what;
    EXPECT_EQ(line_count(log), ++probes) << change.what;
  }

  // One rewritten a moment ago may be rewritten again within the same clock tick at the same
  // size: it is asked every time until it has settled.
  write_program(java, counting_java("21", log));
  EXPECT_EQ(probe_java_major_version(java), 21u);
  EXPECT_EQ(probe_java_major_version(java), 21u);
  EXPECT_EQ(line_count(log), probes + 2);

  // A binary that gives no version is asked again the next time.
  const fs::path silent = temp.path() / "silent" / "java";
  write_program(silent, fmt::format("#!/bin/sh\necho probed >> '{}'\n", log.string()));
  age_file(silent, std::chrono::hours(2));
  EXPECT_EQ(probe_java_major_version(silent), std::nullopt);
  EXPECT_EQ(probe_java_major_version(silent), std::nullopt);
  EXPECT_EQ(line_count(log), probes + 4);
}

TEST(JavaProbe, AProbeThatNeverAnswersIsGivenUpAfterTheTimeLimit) {
  TempFolder temp;
  write_program(temp.path() / "hangs" / "java", "#!/bin/sh\nsleep 60\n");
  write_program(temp.path() / "works" / "java",
                fakes::fake_java_script("openjdk version \"21.0.2\""));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(probe_java_major_version(temp.path() / "hangs" / "java", kShortLimit), std::nullopt);
  // The hanging candidate sorts first; discovery moves on to the next one.
  EXPECT_EQ(find_java_with_major({temp.path() / "hangs" / "java", temp.path() / "works" / "java"},
                                 21, kShortLimit),
            temp.path() / "works" / "java");
  // Generous bound: only "not the 60 seconds of the script" matters.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
}

TEST(JavaProbe, TheMachinesOwnJdkProbesToItsVersion) {
  const fs::path jdk = "/usr/lib/jvm/java-17-openjdk-amd64/bin/java";
  if (!fs::is_regular_file(jdk)) GTEST_SKIP() << "no OpenJDK 17 on this machine";
  EXPECT_EQ(probe_java_major_version(jdk), 17u);
}

TEST(JavaFolderSearch, LooksDownToTheGivenDepth) {
  TempFolder temp;
  const fs::path root = temp.path() / "jvm";
  fs::path six = root, seven = root;
  for (int i = 0; i < 6; ++i) six /= fmt::format("six{}", i);
  for (int i = 0; i < 7; ++i) seven /= fmt::format("seven{}", i);
  write_program(six / "java", "#!/bin/sh\n");
  write_program(seven / "java", "#!/bin/sh\n");
  write_program(root / "java", "#!/bin/sh\n");
  fs::create_directories(root / "javas");
  write_file(root / "other" / "Java", "x");       // names are compared exactly
  fs::create_directories(root / "dir" / "java");  // a folder named java is searched, not taken
  std::vector<fs::path> found;
  find_java_files(root, 7, found);
  std::sort(found.begin(), found.end());
  EXPECT_THAT(found, ElementsAre(root / "java", six / "java"));
  found.clear();
  find_java_files(root / "missing", 7, found);
  find_java_files(root, 0, found);
  EXPECT_TRUE(found.empty());
}

TEST(JavaDiscovery, CandidatesCompeteInPathOrderAndEachIsProbedOnce) {
  TempFolder temp;
  const fs::path log = temp.path() / "probes.log";
  const fs::path early = temp.path() / "a-early" / "bin" / "java";
  const fs::path named = temp.path() / "z-named" / "bin" / "java";
  const fs::path upper = temp.path() / "B" / "bin" / "java";
  const fs::path lower = temp.path() / "b" / "bin" / "java";
  write_program(early, counting_java("17.0.9", log));
  write_program(named, counting_java("17.0.9", log));
  write_program(upper, counting_java("8", log));
  write_program(lower, counting_java("8", log));

  JavaDiscoverySources sources;
  sources.explicit_path = named.string();
  sources.java_home = (temp.path() / "a-early").string();
  // The same folder through JAVA_HOME and PATH, an empty PATH entry and a missing folder.
  sources.search_path =
      fmt::format("{}::{}:{}:{}", early.parent_path().string(), (temp.path() / "nowhere").string(),
                  upper.parent_path().string(), lower.parent_path().string());
  sources.install_folders = {temp.path() / "no-jvm-here"};
  sources.probe_time_limit = std::chrono::seconds(10);

  EXPECT_THAT(collect_java_candidates(sources), ElementsAre(upper, early, lower, named));
  // The explicit path has no precedence: the earlier path of the same version wins.
  EXPECT_EQ(find_installed_java(17, sources), early);
  // B and b differ only in case: both are probed (both say 8, so 17 needs both), once each.
  fs::remove(log);
  EXPECT_EQ(find_installed_java(21, sources), std::nullopt);
  EXPECT_EQ(line_count(log), 4);
}

TEST(JavaDiscovery, InstallFoldersAreSearched) {
  TempFolder temp;
  const fs::path jdk = temp.path() / "jvm" / "jdk-21" / "bin" / "java";
  const fs::path jre = temp.path() / "jvm" / "jdk-8" / "jre" / "bin" / "java";
  write_program(jdk, fakes::fake_java_script("openjdk version \"21.0.2\""));
  write_program(jre, fakes::fake_java_script("openjdk version \"1.8.0_392\""));
  JavaDiscoverySources sources;
  sources.install_folders = {temp.path() / "jvm"};
  EXPECT_EQ(find_installed_java(21, sources), jdk);
  EXPECT_EQ(find_installed_java(8, sources), jre);
  EXPECT_EQ(find_installed_java(17, sources), std::nullopt);
}

TEST(JavaDiscovery, TheOfficialLaunchersRuntimesInTheHomeFolderAreSearched) {
  TempFolder temp;
  const fs::path runtime = temp.path() / ".minecraft" / "runtime";
  // Its own layout, and the deepest a file may sit (eight levels in all) and one level more.
  const fs::path gamma = runtime / "java-runtime-gamma" / "linux" / "java-runtime-gamma" / "bin";
  fs::path deepest = runtime, too_deep = runtime;
  for (int i = 0; i < 7; ++i) deepest /= fmt::format("d{}", i);
  for (int i = 0; i < 8; ++i) too_deep /= fmt::format("d{}", i);
  // A major version no machine has, so that nothing else found on this one can answer.
  write_program(gamma / "java", fakes::fake_java_script("openjdk version \"97.0.1\""));
  write_program(deepest / "java", fakes::fake_java_script("openjdk version \"98\""));
  write_program(too_deep / "java", fakes::fake_java_script("openjdk version \"99\""));

  orvel::testing::ScopedEnv home("HOME", temp.path().string());
  const JavaDiscoverySources sources = JavaDiscoverySources::from_environment();
  const auto candidates = collect_java_candidates(sources);
  EXPECT_THAT(candidates, ::testing::Contains(gamma / "java"));
  EXPECT_THAT(candidates, ::testing::Contains(deepest / "java"));
  EXPECT_THAT(candidates, ::testing::Not(::testing::Contains(too_deep / "java")));
  EXPECT_EQ(find_installed_java(97, sources), gamma / "java");
  EXPECT_EQ(find_installed_java(99, sources), std::nullopt);
}

}  // namespace
}  // namespace orvel::launch_commands::testing
