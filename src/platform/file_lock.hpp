#pragma once
// Two different locks, because they see different holders: flock excludes every other open of
// the file (even within this process), while a Java FileChannel lock is visible only to fcntl
// record locks.
#include <filesystem>
#include <system_error>

#include "base/expected.hpp"
#include "platform/unique_fd.hpp"

namespace orvel::platform {

// Held until destroyed (the descriptor's close releases the lock).
class ExclusiveFileLock {
 public:
  explicit ExclusiveFileLock(UniqueFd fd) noexcept : fd_(std::move(fd)) {}
  int fd() const noexcept { return fd_.get(); }

 private:
  UniqueFd fd_;
};

// Opens (creating when missing) `path` with O_RDWR|O_CREAT|O_NOFOLLOW|O_CLOEXEC and takes
// flock(LOCK_EX|LOCK_NB). A lock held elsewhere gives EWOULDBLOCK at once; it is never awaited.
orvel::expected<ExclusiveFileLock, std::error_code> lock_file_exclusive(
    const std::filesystem::path& path, unsigned mode = 0666);

// The same flock(LOCK_EX|LOCK_NB) on a file that must exist already: opened read-only without
// following a link and without blocking on a FIFO, never created. A running program that holds
// a shared flock on its own file (an update worker on its copy) makes this fail with EWOULDBLOCK.
orvel::expected<ExclusiveFileLock, std::error_code> try_lock_existing_exclusive(
    const std::filesystem::path& path);

// Tries an exclusive whole-file OFD record lock (fcntl F_OFD_SETLK) on an existing file and
// releases it at once. Success means nobody holds a conflicting record lock right now; a file
// held by another process gives EAGAIN. The file is opened read-write without following a link
// and without blocking on a FIFO; it is never created.
std::error_code probe_record_lock(const std::filesystem::path& path);

}  // namespace orvel::platform
