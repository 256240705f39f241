/*
 * Wraps Linux file calls so that system failures come back as values. An operation that passes the
 * test seam asks before_file_op first, returns an injected error without making its system call,
 * and reaches after_file_op only when the work has succeeded. Opened descriptors go into a
 * UniqueFd, so early returns close them. Capped reading is built in two layers: open_capped_file
 * checks the type and size by path and again by descriptor, and read_capped_file then enforces the
 * cap on the bytes that really arrive.
 */
#include "platform/file_system.hpp"

#include "platform/file_faults.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvel::platform {

orvel::expected<EntryKind, std::error_code> entry_kind(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return EntryKind::missing;
    return orvel::make_unexpected(last_error());
  }
  if (S_ISLNK(info.st_mode)) return EntryKind::symlink;
  if (S_ISDIR(info.st_mode)) return EntryKind::directory;
  if (S_ISREG(info.st_mode)) return EntryKind::regular;
  return EntryKind::other;
}

// Takes kind, size, times and identity from one lstat call, so they belong together. For a missing
// path the default status comes back, with zeros beside the kind.
orvel::expected<EntryStatus, std::error_code> entry_status(const std::filesystem::path& path) {
  struct stat info {};
  EntryStatus status;
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return status;
    return orvel::make_unexpected(last_error());
  }
  if (S_ISLNK(info.st_mode)) {
    status.kind = EntryKind::symlink;
  } else if (S_ISDIR(info.st_mode)) {
    status.kind = EntryKind::directory;
  } else if (S_ISREG(info.st_mode)) {
    status.kind = EntryKind::regular;
  } else {
    status.kind = EntryKind::other;
  }
  status.size = static_cast<std::uint64_t>(info.st_size);
  status.modified_seconds = info.st_mtim.tv_sec;
  status.modified_nanoseconds = info.st_mtim.tv_nsec;
  status.changed_seconds = info.st_ctim.tv_sec;
  status.changed_nanoseconds = info.st_ctim.tv_nsec;
  // Device and inode identify a file only as a pair, since inode numbers repeat across file
  // systems.
  status.device = static_cast<std::uint64_t>(info.st_dev);
  status.inode = static_cast<std::uint64_t>(info.st_ino);
  return status;
}

orvel::expected<std::vector<std::string>, std::error_code> folder_entry_names(
    const std::filesystem::path& folder) {
  int fd;
  do {
    fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return orvel::make_unexpected(last_error());
  UniqueFd owned(fd);
  auto names = entry_names_at(owned.get());
  // entry_names_at gives no error code, so a failed listing is reported as EIO.
  if (!names) return orvel::make_unexpected(std::error_code(EIO, std::generic_category()));
  return std::move(*names);
}

bool is_real_directory(const std::filesystem::path& path) {
  auto kind = entry_kind(path);
  return kind && *kind == EntryKind::directory;
}

bool is_link(const std::filesystem::path& path) {
  auto kind = entry_kind(path);
  return kind && *kind == EntryKind::symlink;
}

orvel::expected<UniqueFd, std::error_code> create_new_file(const std::filesystem::path& path,
                                                           unsigned mode) {
  if (auto injected = before_file_op(FileOp::create)) return orvel::make_unexpected(injected);
  int fd;
  do {
    // O_EXCL makes the existence check and the creation one kernel step: of two callers racing for
    // the same name, one gets EEXIST.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return orvel::make_unexpected(last_error());
  after_file_op(FileOp::create);
  return UniqueFd(fd);
}

std::error_code create_directory(const std::filesystem::path& path) {
  if (auto injected = before_file_op(FileOp::create)) return injected;
  if (::mkdir(path.c_str(), 0777) != 0) return last_error();
  after_file_op(FileOp::create);
  return {};
}

std::error_code write_all(int fd, std::string_view bytes) {
  // One call counts as one write at the seam, however many ::write calls it takes and even when
  // `bytes` is empty.
  if (auto injected = before_file_op(FileOp::write)) return injected;
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    // A write that takes nothing would otherwise be retried for ever.
    if (written == 0) return std::make_error_code(std::errc::io_error);
    // After a short write only the rest is sent again: 10 bytes with 4 taken leave the last 6 for
    // the next round.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  after_file_op(FileOp::write);
  return {};
}

std::error_code flush_file(int fd) {
  if (auto injected = before_file_op(FileOp::flush)) return injected;
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return last_error();
  }
  after_file_op(FileOp::flush);
  return {};
}

std::error_code flush_directory(const std::filesystem::path& folder) {
  int fd;
  do {
    fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return last_error();
  UniqueFd owned(fd);
  return flush_file(owned.get());
}

std::error_code hard_link(const std::filesystem::path& existing,
                          const std::filesystem::path& link_path) {
  if (auto injected = before_file_op(FileOp::link)) return injected;
  // Both names must lie on the same file system, else the call gives EXDEV. No data is copied; the
  // content lives on until its last name is removed.
  if (::link(existing.c_str(), link_path.c_str()) != 0) return last_error();
  after_file_op(FileOp::link);
  return {};
}

std::error_code replace_move(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (auto injected = before_file_op(FileOp::move)) return injected;
  // Anyone opening `to` meanwhile finds either the old file or the new one. When both paths are
  // already hard links to the same file, rename reports success and leaves both names in place.
  if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
  after_file_op(FileOp::move);
  return {};
}

std::error_code move_no_replace(const std::filesystem::path& from,
                                const std::filesystem::path& to) {
  if (auto injected = before_file_op(FileOp::move)) return injected;
  // AT_FDCWD resolves relative paths against the working directory, as rename does. A file system
  // that lacks the flag gives EINVAL, and the caller gets that error rather than a weaker move.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    return last_error();
  }
  after_file_op(FileOp::move);
  return {};
}

std::error_code exchange_move(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (auto injected = before_file_op(FileOp::move)) return injected;
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) {
    return last_error();
  }
  after_file_op(FileOp::move);
  return {};
}

std::optional<std::vector<std::string>> entry_names_at(int folder) {
  // fdopendir takes over its descriptor and closedir closes it, so the listing works on a
  // duplicate. Until release, `copy` closes the duplicate on an early return; from then on the DIR
  // owns it.
  UniqueFd copy(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
  if (!copy) return std::nullopt;
  DIR* dir = ::fdopendir(copy.get());
  if (dir == nullptr) return std::nullopt;
  (void)copy.release();
  // fdopendir shares the offset with `folder`'s other copies: start from the top.
  ::rewinddir(dir);
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

namespace {

orvel::unexpected<CappedReadError> capped_fault(CappedReadFault fault, std::error_code error = {}) {
  return orvel::make_unexpected(CappedReadError{fault, error});
}

}  // namespace

// lstat turns away links and special files before anything is opened, since opening a device can
// itself have effects. fstat then repeats the type and size checks on the descriptor, because
// another file may have taken the path in between; the size handed back is the one from fstat.
orvel::expected<CappedFile, CappedReadError> open_capped_file(const std::filesystem::path& path,
                                                              std::size_t cap) {
  struct stat seen {};
  if (::lstat(path.c_str(), &seen) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return capped_fault(CappedReadFault::missing);
    return capped_fault(CappedReadFault::failed, last_error());
  }
  if (S_ISLNK(seen.st_mode)) return capped_fault(CappedReadFault::link);
  if (!S_ISREG(seen.st_mode)) return capped_fault(CappedReadFault::not_regular);
  if (static_cast<std::uintmax_t>(seen.st_size) > cap) {
    return capped_fault(CappedReadFault::too_large);
  }
  int fd;
  do {
    // O_NONBLOCK keeps open from waiting for a writer when a FIFO has taken the file's place.
    fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // ELOOP: a link took the file's place after lstat.
    if (errno == ELOOP) return capped_fault(CappedReadFault::link);
    if (errno == ENOENT || errno == ENOTDIR) return capped_fault(CappedReadFault::missing);
    return capped_fault(CappedReadFault::failed, last_error());
  }
  UniqueFd owned(fd);
  struct stat opened {};
  if (::fstat(owned.get(), &opened) != 0)
    return capped_fault(CappedReadFault::failed, last_error());
  if (!S_ISREG(opened.st_mode)) return capped_fault(CappedReadFault::not_regular);
  if (static_cast<std::uintmax_t>(opened.st_size) > cap) {
    return capped_fault(CappedReadFault::too_large);
  }
  return CappedFile{std::move(owned), static_cast<std::uint64_t>(opened.st_size)};
}

// Reads to the end of the file instead of trusting the size seen at opening, so a file that grew,
// or one that reports size 0, still comes back whole if it fits the cap.
orvel::expected<std::string, CappedReadError> read_capped_file(const std::filesystem::path& path,
                                                               std::size_t cap) {
  auto opened = open_capped_file(path, cap);
  if (!opened) return orvel::make_unexpected(opened.error());
  UniqueFd owned = std::move(opened->fd);
  // Never more than cap + 1 bytes: one byte past the cap is enough to show a file that grew.
  const std::size_t limit = cap == SIZE_MAX ? cap : cap + 1;
  std::string bytes;
  // The spare byte lets the final read return 0 without enlarging the buffer. With size 10 and cap
  // 100, limit is 101 and the buffer starts at 11 bytes.
  bytes.resize(std::min<std::size_t>(limit, static_cast<std::size_t>(opened->size) + 1));
  std::size_t filled = 0;
  while (true) {
    if (filled == bytes.size()) {
      // Under cap 100, a full buffer of 101 bytes stops the loop, and the check after it reports
      // `grew`.
      if (bytes.size() >= limit) break;
      // A full 11-byte buffer becomes 65536 bytes under a large cap, but 101 under cap 100; larger
      // buffers double.
      bytes.resize(std::min<std::size_t>(limit, std::max<std::size_t>(bytes.size() * 2, 65536)));
    }
    ssize_t got = ::read(owned.get(), bytes.data() + filled, bytes.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return capped_fault(CappedReadFault::failed, last_error());
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  if (filled > cap) return capped_fault(CappedReadFault::grew);
  bytes.resize(filled);
  return bytes;
}

}  // namespace orvel::platform
