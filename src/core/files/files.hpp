#pragma once
// File helpers shared by every subsystem that touches the launcher's own folders: reads that
// never follow a final link, never block and never exceed their cap, and writes that replace a
// file whole or not at all.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/expected.hpp"
#include "platform/file_system.hpp"

namespace orvel::core {

// The whole content of a regular file of at most `cap` bytes; nothing when the path is missing,
// a folder, a link (final component), a FIFO, device or socket, larger than the cap, growing
// past it while read, or unreadable. It never says why and never blocks.
std::optional<std::string> read_capped_regular_file(const std::filesystem::path& path,
                                                    std::size_t cap);
// The same, for `path` taken relative to the open folder `folder_fd` (AT_FDCWD: the working
// folder), so that many reads in one folder need not walk its whole path each time.
std::optional<std::string> read_capped_regular_file_at(int folder_fd, const char* path,
                                                       std::size_t cap);

// A directory that is not a link (false for a missing path and for every error).
bool is_plain_directory(const std::filesystem::path& path);

enum class DirectoryState {
  missing,  // nothing there (ENOENT)
  plain,    // a directory, not a link
  other,    // a file, a link, or any failure to read the entry
};
DirectoryState classify_directory(const std::filesystem::path& path);

// Replaces `target` atomically: the bytes go to a new sibling named by `temp_name_pattern` with
// its "{}" filled by a random version-4 UUID (for example ".orvel-name-{}.tmp"), are flushed,
// and the sibling is renamed over the target; then the folder is flushed. On any failure the
// temporary is removed and the target keeps its old content. A link at the target is replaced
// as a name, never followed. A pattern without "{}" or with a "/" gives EINVAL.
orvel::expected<void, std::error_code> write_file_atomic(const std::filesystem::path& target,
                                                         std::string_view bytes,
                                                         std::string_view temp_name_pattern,
                                                         unsigned mode = 0666);

using platform::create_new_file;
using platform::hard_link;
using platform::move_no_replace;
using platform::replace_move;

}  // namespace orvel::core
