#pragma once
// File work relative to open folder descriptors. A folder opened once (never through a link) and
// then used for every create, move and walk inside it cannot be swapped for a link between a check
// and the write that follows it, as a path looked up afresh at every step could be.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/expected.hpp"
#include "platform/file_system.hpp"
#include "platform/unique_fd.hpp"

namespace orvel::platform {

// The folder at `path`, opened O_DIRECTORY|O_NOFOLLOW: a link at its last component fails (the
// kernel says ENOTDIR for it, as for a file; entry_status_at tells the two apart).
orvel::expected<UniqueFd, std::error_code> open_directory(const std::filesystem::path& path);
// The folder `name` inside the open folder `parent`, the same way.
orvel::expected<UniqueFd, std::error_code> open_directory_at(int parent, const std::string& name);

// fstatat without following a link. `missing` for ENOENT and ENOTDIR; any other failure is an
// error.
orvel::expected<EntryStatus, std::error_code> entry_status_at(int parent, const std::string& name);

// mkdirat, one level: fails when anything is there already.
std::error_code create_directory_at(int parent, const std::string& name);

// A new file for writing (O_CREAT|O_EXCL|O_NOFOLLOW): never an existing one, never through a link.
orvel::expected<UniqueFd, std::error_code> create_file_at(int parent, const std::string& name);

// A regular file for reading, opened without following a link and without blocking on a FIFO.
orvel::expected<UniqueFd, std::error_code> open_regular_file_at(int parent,
                                                                const std::string& name);

// renameat2(RENAME_NOREPLACE) between two open folders; passes the move seam of file_faults.hpp.
std::error_code move_no_replace_at(int from_parent, const std::string& from, int to_parent,
                                   const std::string& to);

// One entry of a folder listing; `kind` is what readdir told without a further look, `missing`
// when it told nothing (the caller looks with entry_status_at then).
struct FolderEntry {
  std::string name;
  EntryKind kind = EntryKind::missing;
};
// Every entry of the open folder ("." and ".." left out). The descriptor stays open and usable.
orvel::expected<std::vector<FolderEntry>, std::error_code> list_directory(int folder);

// Starts writing the file's dirty pages to the disk without waiting (sync_file_range).
std::error_code start_writeback(int fd);
// Writes everything of the file system that holds `fd` to the disk and waits (syncfs); fails when
// any writeback there failed. Passes the flush seam of file_faults.hpp.
std::error_code flush_file_system(int fd);

// Deletes `name` inside `parent` with everything below it; links are removed, never followed.
std::error_code remove_tree_at(int parent, const std::string& name);

}  // namespace orvel::platform
