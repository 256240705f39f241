/*
 * Takes non-blocking exclusive locks on files it opens itself. The two flock functions hand the
 * locked descriptor to the caller inside ExclusiveFileLock, while the record-lock probe lets its
 * descriptor close on return. When locking fails, the local UniqueFd closes the file.
 */
#include "platform/file_lock.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>

namespace orvel::platform {
namespace {

orvel::expected<UniqueFd, std::error_code> open_retrying(const std::filesystem::path& path,
                                                         int flags, unsigned mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return orvel::make_unexpected(last_error());
  return UniqueFd(fd);
}

}  // namespace

orvel::expected<ExclusiveFileLock, std::error_code> lock_file_exclusive(
    const std::filesystem::path& path, unsigned mode) {
  auto fd = open_retrying(path, O_RDWR | O_CREAT | O_NOFOLLOW, mode);
  if (!fd) return orvel::make_unexpected(fd.error());
  while (::flock(fd->get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) return orvel::make_unexpected(last_error());
  }
  return ExclusiveFileLock(std::move(*fd));
}

orvel::expected<ExclusiveFileLock, std::error_code> try_lock_existing_exclusive(
    const std::filesystem::path& path) {
  auto fd = open_retrying(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0);
  if (!fd) return orvel::make_unexpected(fd.error());
  while (::flock(fd->get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) return orvel::make_unexpected(last_error());
  }
  return ExclusiveFileLock(std::move(*fd));
}

std::error_code probe_record_lock(const std::filesystem::path& path) {
  // A write lock through fcntl needs a descriptor open for writing; O_RDONLY would give EBADF
  // below.
  auto fd = open_retrying(path, O_RDWR | O_NOFOLLOW | O_NONBLOCK, 0);
  if (!fd) return fd.error();
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  whole.l_start = 0;
  // Length 0 from offset 0 covers the file to its end, however far it grows.
  whole.l_len = 0;
  // An OFD lock belongs to the open file description, so it also conflicts with record locks this
  // same process holds through another one; plain F_SETLK would pass over the process's own.
  while (::fcntl(fd->get(), F_OFD_SETLK, &whole) != 0) {
    if (errno != EINTR) return last_error();
  }
  // Closing the only descriptor of this open file description drops the lock.
  return {};
}

}  // namespace orvel::platform
