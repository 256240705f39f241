// Memory status, PATH search and the default-handler opener.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "platform/memory.hpp"
#include "platform/opener.hpp"
#include "platform/path_search.hpp"
#include "support/files.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace orvel::platform {
namespace {

using orvel::testing::read_file;
using orvel::testing::ScopedEnv;
using orvel::testing::TempDir;
using orvel::testing::write_file;
namespace fs = std::filesystem;

TEST(Memory, ParsesMeminfoAndNeedsBothLines) {
  auto status =
      parse_meminfo("MemTotal:       16318460 kB\nMemFree: 1 kB\nMemAvailable:    9000 kB\n");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->total_bytes, 16318460ull * 1024);
  EXPECT_EQ(status->available_bytes, 9000ull * 1024);
  // A missing line, a number that does not parse or a longer label fails the whole parse, so a
  // caller never gets a half-filled status.
  EXPECT_FALSE(parse_meminfo("MemTotal: 100 kB\n"));
  EXPECT_FALSE(parse_meminfo("MemTotal: lots kB\nMemAvailable: 1 kB\n"));
  EXPECT_FALSE(parse_meminfo("MemTotalX: 1 kB\nMemAvailable: 1 kB\n"));
}

TEST(Memory, ThisMachineReportsItsMemory) {
  auto status = memory_status();
  ASSERT_TRUE(status);
  EXPECT_GT(status->total_bytes, 0u);
  EXPECT_LE(status->available_bytes, status->total_bytes);
}

void make_executable(const fs::path& path) {
  write_file(path, "#!/bin/sh\n");
  fs::permissions(path, fs::perms::owner_all);
}

TEST(PathSearch, SkipsFoldersNonExecutablesAndEmptyEntries) {
  TempDir dir;
  for (const char* sub : {"a", "b", "c", "d"}) fs::create_directory(dir / sub);
  write_file(dir / "a/tool", "plain file");  // not executable
  fs::create_directory(dir / "b/tool");      // a folder
  make_executable(dir / "c/tool");
  make_executable(dir / "d/tool");
  // The leading and the middle "::" make empty entries, which a shell would take as the current
  // folder and this search skips. The first two folders hold a plain file and a folder called
  // tool, so c gives the first real match, ahead of d.
  std::string path_value = "::" + (dir / "a").string() + ":" + (dir / "b").string() +
                           "::" + (dir / "c").string() + ":" + (dir / "d").string();

  EXPECT_EQ(find_in_path("tool", path_value), dir / "c/tool");
  EXPECT_EQ(find_in_path("absent", path_value), std::nullopt);
  EXPECT_EQ(find_in_path("", path_value), std::nullopt);
  // A name with a slash is taken as a path, so the empty search value does not matter, but it must
  // still be executable, as the next line shows.
  EXPECT_EQ(find_in_path((dir / "d/tool").string(), ""), dir / "d/tool");
  EXPECT_EQ(find_in_path((dir / "a/tool").string(), ""), std::nullopt);
}

TEST(Opener, StartsTheConfiguredOpenerWithTheTargetAsLastArgument) {
  TempDir dir;
  auto record = dir / "opened.txt";
  auto script = dir / "opener.sh";
  // The loop leaves the last argument in $last. The text is written to a .part file and then
  // renamed, so once the record exists it is complete and the polling below cannot read half of
  // it.
  write_file(script, "#!/bin/sh\nfor last; do :; done\nprintf '%s' \"$last\" > \"" +
                         record.string() + ".part\"\nmv \"" + record.string() + ".part\" \"" +
                         record.string() + "\"\n");
  fs::permissions(script, fs::perms::owner_all);
  ScopedEnv opener("ORVEL_TEST_OPENER", script.string());

  // The space, question mark and quotes would be changed or split if the target passed through a
  // shell unquoted.
  const std::string target = "https://example.test/a b?c=\"d\"";
  ASSERT_FALSE(open_with_default_handler(target));
  // The opener runs on its own; give it a generous while to leave its record.
  for (int i = 0; i < 1000 && !fs::exists(record); ++i) {
    // 1000 rounds of 20 ms wait about 20 s at most; the loop ends as soon as the record appears.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(read_file(record), target);
}

TEST(Opener, AnOpenerThatCannotStartIsReported) {
  TempDir dir;
  ScopedEnv opener("ORVEL_TEST_OPENER", (dir / "missing-opener").string());
  // The target exists, so the error is about the opener itself.
  EXPECT_EQ(open_with_default_handler("/tmp"), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace orvel::platform
