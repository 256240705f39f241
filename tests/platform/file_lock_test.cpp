/*
 * Checks an exclusive lock that one holder at a time can take, and a probe that reports a record
 * lock held by another process. The probe test needs a real second process, because POSIX record
 * locks do not conflict within the process that owns them.
 */
#include "platform/file_lock.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace orvel::platform {
namespace {

using orvel::testing::TempDir;
using orvel::testing::write_file;

TEST(ExclusiveFileLock, SecondTakerIsRefusedAtOnceEvenInThisProcessUntilReleased) {
  TempDir dir;
  auto path = dir / "workspace.lock";
  {
    // The lock lives as long as this object, so the end of the block releases it and the last line
    // can take it again.
    auto first = lock_file_exclusive(path);
    ASSERT_TRUE(first) << first.error().message();
    auto second = lock_file_exclusive(path);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), std::errc::operation_would_block);
  }
  EXPECT_TRUE(lock_file_exclusive(path));
}

TEST(ExclusiveFileLock, RefusesALinkInPlaceOfTheLockFile) {
  TempDir dir;
  write_file(dir / "elsewhere", "");
  std::filesystem::create_symlink(dir / "elsewhere", dir / "workspace.lock");
  auto lock = lock_file_exclusive(dir / "workspace.lock");
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error(), std::errc::too_many_symbolic_link_levels);
}

// Java's FileChannel.tryLock takes a classic POSIX record lock in its own process; the child
// here does the same and holds it until the parent closes the pipe.
pid_t hold_posix_lock_in_child(const std::filesystem::path& path, int& release_fd) {
  int ready[2];
  int release[2];
  // One pipe carries the child's answer to the parent, the other keeps the child waiting.
  if (::pipe(ready) != 0 || ::pipe(release) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    ::close(release[1]);
    // A write lock needs a descriptor open for writing.
    int fd = ::open(path.c_str(), O_RDWR);
    struct flock whole {};
    // Start and length stay zero, which covers the file to its end.
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    char ok = (fd >= 0 && ::fcntl(fd, F_SETLK, &whole) == 0) ? '1' : '0';
    (void)!::write(ready[1], &ok, 1);
    char ignored;
    (void)!::read(release[0], &ignored, 1);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  // Stays '0' if the child ends without answering.
  char ok = '0';
  (void)!::read(ready[0], &ok, 1);
  ::close(ready[0]);
  // Closing this end gives the child end of file; it then exits and its lock goes with it.
  release_fd = release[1];
  return ok == '1' ? pid : -1;
}

TEST(RecordLockProbe, SeesALockHeldByAnotherProcessAndNothingOnceItIsGone) {
  TempDir dir;
  auto path = dir / "session.lock";
  write_file(path, "x");
  EXPECT_FALSE(probe_record_lock(path));

  int release_fd = -1;
  pid_t holder = hold_posix_lock_in_child(path, release_fd);
  ASSERT_GT(holder, 0);
  EXPECT_EQ(probe_record_lock(path), std::errc::resource_unavailable_try_again);
  ::close(release_fd);
  ::waitpid(holder, nullptr, 0);

  EXPECT_FALSE(probe_record_lock(path));
  EXPECT_EQ(probe_record_lock(dir / "missing"), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace orvel::platform
