/*
 * Wraps Linux file calls so that work below a folder goes through an open descriptor and an entry
 * name instead of a full path, which keeps it tied to that folder even if the folder is renamed
 * meanwhile. A caller typically opens a root by path, then steps down, inspects, creates, moves or
 * removes entries relative to the descriptor it holds. Failures come back as error codes taken
 * from errno. Creating, moving and flushing also run a hook before the system call, whose error
 * cancels the call, and another after success.
 */
#include "platform/dir_fd.hpp"

#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_faults.hpp"

namespace orvel::platform {

namespace {

EntryKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::regular;
  if (S_ISDIR(mode)) return EntryKind::directory;
  if (S_ISLNK(mode)) return EntryKind::symlink;
  return EntryKind::other;
}

// Some file systems do not report a type while listing. Such an entry comes back as missing
// although it exists, so a caller that needs the kind has to ask entry_status_at.
EntryKind kind_of_dirent(unsigned char type) {
  switch (type) {
    case DT_REG:
      return EntryKind::regular;
    case DT_DIR:
      return EntryKind::directory;
    case DT_LNK:
      return EntryKind::symlink;
    case DT_UNKNOWN:
      return EntryKind::missing;
    default:
      return EntryKind::other;
  }
}

}  // namespace

// O_NOFOLLOW guards the last path component only; links in earlier components are still followed.
orvel::expected<UniqueFd, std::error_code> open_directory(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return orvel::make_unexpected(last_error());
  return fd;
}

orvel::expected<UniqueFd, std::error_code> open_directory_at(int parent, const std::string& name) {
  UniqueFd fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return orvel::make_unexpected(last_error());
  return fd;
}

orvel::expected<EntryStatus, std::error_code> entry_status_at(int parent, const std::string& name) {
  struct stat st {};
  if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    // An absent entry is a result, not an error: the caller gets a default EntryStatus.
    if (errno == ENOENT || errno == ENOTDIR) return EntryStatus{};
    return orvel::make_unexpected(last_error());
  }
  EntryStatus status;
  status.kind = kind_of(st.st_mode);
  status.size = static_cast<std::uint64_t>(st.st_size);
  status.modified_seconds = st.st_mtim.tv_sec;
  status.modified_nanoseconds = st.st_mtim.tv_nsec;
  status.changed_seconds = st.st_ctim.tv_sec;
  status.changed_nanoseconds = st.st_ctim.tv_nsec;
  status.device = st.st_dev;
  status.inode = st.st_ino;
  return status;
}

std::error_code create_directory_at(int parent, const std::string& name) {
  if (auto injected = before_file_op(FileOp::create)) return injected;
  if (::mkdirat(parent, name.c_str(), 0777) != 0) return last_error();
  after_file_op(FileOp::create);
  return {};
}

orvel::expected<UniqueFd, std::error_code> create_file_at(int parent, const std::string& name) {
  if (auto injected = before_file_op(FileOp::create)) return orvel::make_unexpected(injected);
  // O_EXCL makes an existing name fail, even a dangling link, so no existing file is opened or
  // truncated. The process umask narrows mode 0666.
  UniqueFd fd(
      ::openat(parent, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd) return orvel::make_unexpected(last_error());
  after_file_op(FileOp::create);
  return fd;
}

orvel::expected<UniqueFd, std::error_code> open_regular_file_at(int parent,
                                                                const std::string& name) {
  // Without O_NONBLOCK, opening a FIFO that has no writer would hang here. The type is then
  // checked on the open descriptor, so swapping the name afterwards cannot change the answer.
  UniqueFd fd(::openat(parent, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return orvel::make_unexpected(last_error());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return orvel::make_unexpected(last_error());
  if (!S_ISREG(st.st_mode))
    return orvel::make_unexpected(std::make_error_code(std::errc::invalid_argument));
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

std::error_code move_no_replace_at(int from_parent, const std::string& from, int to_parent,
                                   const std::string& to) {
  if (auto injected = before_file_op(FileOp::move)) return injected;
  // An existing target fails the move instead of being overwritten. A move across file systems
  // fails too, as nothing here falls back to copying.
  if (::renameat2(from_parent, from.c_str(), to_parent, to.c_str(), RENAME_NOREPLACE) != 0) {
    return last_error();
  }
  after_file_op(FileOp::move);
  return {};
}

// Opening "." again, unlike dup, also gives a separate read position, so the caller's descriptor
// stays open and unmoved.
orvel::expected<std::vector<FolderEntry>, std::error_code> list_directory(int folder) {
  // fdopendir takes over its descriptor, so it gets its own one of the same folder.
  int own = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (own < 0) return orvel::make_unexpected(last_error());
  DIR* dir = ::fdopendir(own);
  if (dir == nullptr) {
    auto error = last_error();
    ::close(own);
    return orvel::make_unexpected(error);
  }
  std::vector<FolderEntry> entries;
  while (true) {
    // readdir returns null both at the end and on failure; only a cleared errno tells them apart.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    entries.push_back({std::string(name), kind_of_dirent(entry->d_type)});
  }
  // Read before closedir, which may change errno.
  auto error = errno != 0 ? last_error() : std::error_code{};
  ::closedir(dir);
  if (error) return orvel::make_unexpected(error);
  return entries;
}

// Offset 0 with length 0 means the whole file. This only starts writing dirty pages and promises
// no durability; flush_file_system waits for the data.
std::error_code start_writeback(int fd) {
  if (::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE) != 0) return last_error();
  return {};
}

// Covers the whole file system holding fd, so one call can serve many written files.
std::error_code flush_file_system(int fd) {
  if (auto injected = before_file_op(FileOp::flush)) return injected;
  if (::syncfs(fd) != 0) return last_error();
  after_file_op(FileOp::flush);
  return {};
}

// Deletes children before their folder: for a/b/c the order is c, b, a. A link is unlinked itself,
// never entered. The first error stops the work with earlier deletions done; since a missing entry
// counts as success, the call can be repeated. Each level keeps a descriptor open during its
// recursion.
std::error_code remove_tree_at(int parent, const std::string& name) {
  auto status = entry_status_at(parent, name);
  if (!status) return status.error();
  if (status->kind == EntryKind::missing) return {};
  if (status->kind == EntryKind::directory) {
    auto folder = open_directory_at(parent, name);
    if (!folder) return folder.error();
    auto entries = list_directory(folder->get());
    if (!entries) return entries.error();
    for (const auto& entry : *entries) {
      if (auto error = remove_tree_at(folder->get(), entry.name)) return error;
    }
    if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0) return last_error();
    return {};
  }
  if (::unlinkat(parent, name.c_str(), 0) != 0) return last_error();
  return {};
}

}  // namespace orvel::platform
