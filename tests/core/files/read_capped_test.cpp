/*
 * Checks a bounded file read that returns the whole content or nothing, and the test for a real
 * directory. Too large, missing and not a regular file all give the same nullopt, so a caller
 * can't tell them apart. The cases cover sizes around the cap, special files, a FIFO that could
 * block the reader and a procfs file whose reported size is wrong.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <thread>

#include "core/files/files.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace orvel::core {
namespace {

using orvel::testing::TempDir;
using orvel::testing::write_file;
namespace fs = std::filesystem;

TEST(ReadCapped, ReadsUpToTheCapAndNothingBeyond) {
  TempDir dir;
  write_file(dir / "ten", "0123456789");
  write_file(dir / "empty", "");
  EXPECT_EQ(read_capped_regular_file(dir / "ten", 10), "0123456789");
  // Ten bytes against a cap of nine give nullopt, not the first nine bytes.
  EXPECT_EQ(read_capped_regular_file(dir / "ten", 9), std::nullopt);
  // An empty file is a successful read of "", distinct from nullopt, even with a cap of 0.
  EXPECT_EQ(read_capped_regular_file(dir / "empty", 0), "");
  // Around the size read in one go: each file whole, and the cap one byte short still refused.
  for (std::size_t size : {65'535u, 65'536u, 200'000u}) {
    std::string bytes(size, 'b');
    // A last byte unlike the others shows whether the final piece landed at the end, which a
    // uniform string would hide.
    bytes.back() = 'e';
    const fs::path path = dir / ("size-" + std::to_string(size));
    write_file(path, bytes);
    EXPECT_EQ(read_capped_regular_file(path, size), bytes) << size;
    EXPECT_EQ(read_capped_regular_file(path, size - 1), std::nullopt) << size;
  }
}

TEST(ReadCapped, RefusesEverythingThatIsNotAPlainRegularFile) {
  TempDir dir;
  write_file(dir / "file", "secret");
  fs::create_directory(dir / "folder");
  fs::create_symlink(dir / "file", dir / "file-link");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

  // The link's target is readable and far below the cap, so being a link is the only reason to
  // refuse it.
  for (const fs::path& path : {dir / "missing", dir / "folder", dir / "file-link",
                               fs::path("/dev/null"), dir / "file/below-a-file"}) {
    EXPECT_EQ(read_capped_regular_file(path, 1024), std::nullopt) << path;
  }
}

TEST(ReadCapped, AFifoGivesNothingAtOnceInsteadOfWaitingForAWriter) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "options.txt").c_str(), 0600), 0);
  std::promise<std::optional<std::string>> result;
  auto answered = result.get_future();
  // The thread is detached because joining a reader stuck on the FIFO would hang the test run
  // instead of failing the case.
  std::thread([&result, path = dir / "options.txt"] {
    result.set_value(read_capped_regular_file(path, 1024));
  }).detach();
  // A generous deadline: the call must return, not merely return quickly.
  ASSERT_EQ(answered.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(answered.get(), std::nullopt);
}

TEST(ReadCapped, ContentBeyondTheReportedSizeIsStillCapped) {
  // procfs files report size 0 but hold more: the stop at cap + 1 bytes must catch it.
  EXPECT_EQ(read_capped_regular_file("/proc/self/status", 16), std::nullopt);
  // A cap of 1 MiB leaves ample room, showing that the refusal above was due to the cap and not to
  // procfs.
  auto whole = read_capped_regular_file("/proc/self/status", 1 << 20);
  ASSERT_TRUE(whole);
  EXPECT_NE(whole->find("Pid:"), std::string::npos);
}

TEST(PlainDirectory, OnlyARealFolderIsPlain) {
  TempDir dir;
  fs::create_directory(dir / "folder");
  fs::create_directory_symlink(dir / "folder", dir / "linked");
  write_file(dir / "file", "");

  struct Case {
    fs::path path;
    DirectoryState state;
  };
  // A path below a regular file counts as `other`, not `missing`, and so does a link to a real
  // folder. The boolean helper has to agree with the classification in each case.
  for (const auto& [path, state] :
       {Case{dir / "folder", DirectoryState::plain}, Case{dir / "missing", DirectoryState::missing},
        Case{dir / "linked", DirectoryState::other}, Case{dir / "file", DirectoryState::other},
        Case{dir / "file/below", DirectoryState::other}}) {
    EXPECT_EQ(classify_directory(path), state) << path;
    EXPECT_EQ(is_plain_directory(path), state == DirectoryState::plain) << path;
  }
}

}  // namespace
}  // namespace orvel::core
