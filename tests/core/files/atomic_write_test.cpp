/*
 * Checks that a file replacement either takes full effect or leaves the old content in place, with
 * no temporary behind. The file cases write into a temporary folder, then compare contents and, in
 * nearly all of them, the sorted folder listing, where a leftover would show as an extra name.
 * FileSizeLimit makes two of the writes fail partway. The two writers treat a symbolic link at the
 * target differently: write_file_atomic replaces it, write_workspace_file refuses it.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <regex>

#include "core/files/files.hpp"
#include "core/files/random_name.hpp"
#include "core/files/workspace_file.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace orvel::core {
namespace {

using orvel::testing::read_file;
using orvel::testing::TempDir;
using orvel::testing::write_file;
namespace fs = std::filesystem;

// Directory iteration has no defined order, so the names are sorted to compare with a literal
// list. Names starting with a dot are included, which is what exposes a leftover such as
// ".t-….tmp".
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Makes every write past `bytes` fail with EFBIG: a disk filling up mid-write, seen as root too.
class FileSizeLimit {
 public:
  // The limit holds for the whole process, so keep the object's scope down to the one write under
  // test.
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    // Crossing the limit raises SIGXFSZ, which kills the process by default. It has to be ignored
    // before the limit drops, so that the write returns an error instead.
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_;
    // Only the soft limit is lowered. An unprivileged process could not raise a lowered hard limit
    // again, and the destructor would fail to restore it.
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    // The handler comes back after the limit, so the low limit is never in force with the killing
    // default action.
    std::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_{};
  void (*old_handler_)(int) = nullptr;
};

TEST(AtomicWrite, CreatesAndReplacesLeavingOnlyTheTarget) {
  TempDir dir;
  ASSERT_TRUE(write_file_atomic(dir / "prefs.json", "first", ".orvel-prefs-{}.tmp"));
  EXPECT_EQ(read_file(dir / "prefs.json"), "first");
  ASSERT_TRUE(write_file_atomic(dir / "prefs.json", "second", ".orvel-prefs-{}.tmp"));
  EXPECT_EQ(read_file(dir / "prefs.json"), "second");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"prefs.json"});
}

TEST(AtomicWrite, AFailedWriteKeepsTheOldFileWholeAndRemovesTheTemporary) {
  TempDir dir;
  write_file(dir / "options.txt", "old content");
  {
    // The new content is 23 bytes, so the write fails after at most four. The inner scope lifts
    // the limit before the folder is examined.
    FileSizeLimit limit(4);
    auto written = write_file_atomic(dir / "options.txt", "much longer new content", ".o-{}.tmp");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), std::errc::file_too_large);
  }
  EXPECT_EQ(read_file(dir / "options.txt"), "old content");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"options.txt"});
}

TEST(AtomicWrite, AFolderAtTheTargetIsLeftAloneAndNoTemporaryRemains) {
  TempDir dir;
  fs::create_directory(dir / "target");
  // The folder is given content so the case can tell an untouched folder from one emptied or
  // recreated.
  write_file(dir / "target/inside", "kept");
  auto written = write_file_atomic(dir / "target", "bytes", ".orvel-name-{}.tmp");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), std::errc::is_a_directory);
  EXPECT_EQ(read_file(dir / "target/inside"), "kept");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"target"});
}

TEST(AtomicWrite, MissingParentAndBadPatternsAreErrors) {
  TempDir dir;
  EXPECT_EQ(write_file_atomic(dir / "missing/file", "x", ".t-{}.tmp").error(),
            std::errc::no_such_file_or_directory);
  EXPECT_EQ(write_file_atomic(dir / "file", "x", ".no-slot.tmp").error(),
            std::errc::invalid_argument);
  // A slash in the pattern is an invalid argument, not a missing folder, although "sub" does not
  // exist: the pattern itself is refused.
  EXPECT_EQ(write_file_atomic(dir / "file", "x", "sub/{}.tmp").error(),
            std::errc::invalid_argument);
  EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(AtomicWrite, ALinkAtTheTargetIsReplacedNotFollowed) {
  TempDir dir;
  write_file(dir / "elsewhere", "untouched");
  fs::create_symlink(dir / "elsewhere", dir / "target");
  ASSERT_TRUE(write_file_atomic(dir / "target", "new", ".t-{}.tmp"));
  // This check is needed beside the next one, because reading through a surviving link would also
  // show "new" if the write had followed it.
  EXPECT_FALSE(fs::is_symlink(dir / "target"));
  EXPECT_EQ(read_file(dir / "target"), "new");
  EXPECT_EQ(read_file(dir / "elsewhere"), "untouched");
}

TEST(RandomName, Version4UuidsInBothForms) {
  auto dashed = random_uuid_v4();
  auto hex = random_uuid_v4_hex();
  ASSERT_TRUE(dashed && hex);
  // The third group starts with the version digit 4 and the fourth with 8, 9, a or b, the variant
  // bits. The undashed form has the same 32 digits: 12 + 1 + 3 + 1 + 15.
  EXPECT_TRUE(std::regex_match(
      *dashed, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << *dashed;
  EXPECT_TRUE(std::regex_match(*hex, std::regex("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}")))
      << *hex;
  EXPECT_NE(*random_uuid_v4(), *dashed);
}

TEST(WorkspaceFile, ReplacesAFileAndRemovesItsStageFolder) {
  TempDir dir;
  ASSERT_TRUE(write_workspace_file(dir.path(), "library.json", "{}"));
  write_file(dir / "cover.jpg", "old");
  ASSERT_TRUE(write_workspace_file(dir.path(), "cover.jpg", "new"));
  EXPECT_EQ(read_file(dir / "library.json"), "{}");
  EXPECT_EQ(read_file(dir / "cover.jpg"), "new");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"cover.jpg", "library.json"}));
}

TEST(WorkspaceFile, RefusesALinkOrAFolderAtTheTarget) {
  TempDir dir;
  write_file(dir / "real", "kept");
  // The link leads to an ordinary file, so the refusal can only come from the link itself.
  fs::create_symlink(dir / "real", dir / "linked.json");
  fs::create_directory(dir / "folder.json");

  auto linked = write_workspace_file(dir.path(), "linked.json", "x");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().kind, WorkspaceWriteError::Kind::linked);
  auto folder = write_workspace_file(dir.path(), "folder.json", "x");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().kind, WorkspaceWriteError::Kind::not_regular);

  EXPECT_EQ(read_file(dir / "real"), "kept");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"folder.json", "linked.json", "real"}));
}

TEST(WorkspaceFile, AFailedWriteLeavesTheOldFileAndNoStageFolder) {
  TempDir dir;
  write_file(dir / "profile.json", "{\"name\":\"old\"}");
  {
    // The replacement is 21 bytes, well past the limit of four, while the old content was written
    // before the limit applied.
    FileSizeLimit limit(4);
    auto written = write_workspace_file(dir.path(), "profile.json", "{\"name\":\"a new name\"}");
    ASSERT_FALSE(written);
    // Failures of the operating system share the kind `system`; the precise cause is in the nested
    // `error`.
    EXPECT_EQ(written.error().kind, WorkspaceWriteError::Kind::system);
    EXPECT_EQ(written.error().error, std::errc::file_too_large);
  }
  EXPECT_EQ(read_file(dir / "profile.json"), "{\"name\":\"old\"}");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"profile.json"});
}

TEST(WorkspaceFile, AMissingFolderIsASystemError) {
  TempDir dir;
  auto written = write_workspace_file(dir / "missing", "library.json", "{}");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind, WorkspaceWriteError::Kind::system);
  EXPECT_EQ(written.error().error, std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace orvel::core
