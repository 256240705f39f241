#pragma once
// File-system primitives with the exact semantics the launcher's folders need: links are never
// followed at the final component, creation never replaces, and the move that must not replace
// cannot be raced into replacing. Creates, writes, flushes, links and moves pass the test seam of
// file_faults.hpp.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/expected.hpp"
#include "platform/unique_fd.hpp"

namespace orvel::platform {

// What sits at a path itself (links not followed). A symbolic link stands in for every kind of
// reparse point; devices, FIFOs and sockets are `other`.
enum class EntryKind { missing, regular, directory, symlink, other };

// `missing` only for ENOENT; any other lstat failure (ENOTDIR and EACCES included) is an error.
orvel::expected<EntryKind, std::error_code> entry_kind(const std::filesystem::path& path);

// What lstat says about the path itself.
struct EntryStatus {
  EntryKind kind = EntryKind::missing;
  std::uint64_t size = 0;
  std::int64_t modified_seconds = 0;  // st_mtim, with its nanoseconds
  std::int64_t modified_nanoseconds = 0;
  std::int64_t changed_seconds = 0;  // st_ctim (any write, rename or change of permissions)
  std::int64_t changed_nanoseconds = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};
// `kind` missing only for ENOENT; any other failure is an error.
orvel::expected<EntryStatus, std::error_code> entry_status(const std::filesystem::path& path);

// The entry names of the folder at `folder` ("." and ".." left out), opened without following a
// link at its last component.
orvel::expected<std::vector<std::string>, std::error_code> folder_entry_names(
    const std::filesystem::path& folder);

// A directory that is not a link. False for anything else, errors included.
bool is_real_directory(const std::filesystem::path& path);
// The path itself is a symbolic link.
bool is_link(const std::filesystem::path& path);

// A new file, never an existing one and never through a link:
// O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC, opened for writing. `mode` is filtered by the umask.
orvel::expected<UniqueFd, std::error_code> create_new_file(const std::filesystem::path& path,
                                                           unsigned mode = 0666);

// mkdir(2), one level: fails when anything is at `path` already.
std::error_code create_directory(const std::filesystem::path& path);

// Writes every byte, resuming after short writes and EINTR.
std::error_code write_all(int fd, std::string_view bytes);

std::error_code flush_file(int fd);
// Opens the folder and fsyncs it so a rename inside it survives a crash.
std::error_code flush_directory(const std::filesystem::path& folder);

// link(2): `link_path` becomes a second name of `existing`; fails when `link_path` exists.
std::error_code hard_link(const std::filesystem::path& existing,
                          const std::filesystem::path& link_path);

// rename(2): replaces a file at `to` (and an empty folder, when `from` is a folder).
std::error_code replace_move(const std::filesystem::path& from, const std::filesystem::path& to);

// renameat2(RENAME_NOREPLACE): fails with EEXIST when anything, an empty folder included, is at
// `to`. Checked by the kernel in one step; never emulated with a check before the rename.
std::error_code move_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);
// renameat2(RENAME_EXCHANGE): `a` and `b` trade places in one step, so at no moment is either
// name empty. Both must exist; EINVAL where the file system cannot exchange.
std::error_code exchange_move(const std::filesystem::path& a, const std::filesystem::path& b);

// Why a capped read gave no bytes.
enum class CappedReadFault {
  missing,      // nothing at the path (ENOENT or ENOTDIR)
  link,         // the path itself is a symbolic link; it is never followed
  not_regular,  // a folder, FIFO, socket or device
  too_large,    // larger than the cap when looked at
  grew,         // more bytes than the cap came while reading
  failed,       // another system failure: looking at, opening or reading the file
};
struct CappedReadError {
  CappedReadFault fault = CappedReadFault::failed;
  std::error_code error;  // the system's error for `failed`
};
// A regular file opened for reading by open_capped_file, with its size when it was opened.
struct CappedFile {
  UniqueFd fd;
  std::uint64_t size = 0;
};
// The checks of read_capped_file without the read: for callers that stream the file.
orvel::expected<CappedFile, CappedReadError> open_capped_file(const std::filesystem::path& path,
                                                              std::size_t cap);
// The whole content of the regular file at `path` (at most `cap` bytes), looked at without
// following a link, opened with O_NOFOLLOW and O_NONBLOCK and checked again with fstat, so a
// FIFO or a link swapped in meanwhile never blocks and is never followed. A file of exactly
// `cap` bytes is read.
orvel::expected<std::string, CappedReadError> read_capped_file(const std::filesystem::path& path,
                                                               std::size_t cap);

// The entry names of the folder open as `folder` ("." and ".." left out), read through a copy of
// the descriptor so `folder` stays usable; none when it cannot be listed.
std::optional<std::vector<std::string>> entry_names_at(int folder);

}  // namespace orvel::platform
