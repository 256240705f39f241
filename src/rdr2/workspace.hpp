#pragma once
// The RDR2 workspace: the folder "rdr2" of the launcher's own data, taken for one operation at a
// time through an exclusive lock file, and the file primitives every RDR2 operation uses. None of
// them follows a link: a link wherever the workspace looks is refused, never read through.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "platform/file_lock.hpp"
#include "platform/unique_fd.hpp"
#include "rdr2/errors.hpp"

namespace orvel::rdr2 {

inline constexpr std::size_t kOwnerCap = 32;
inline constexpr std::size_t kRecordCap = 1024 * 1024;

// One open workspace. The body that opened it owns it; destroying it closes "workspace.lock",
// which releases the lock.
struct Rdr2WorkspaceHandle {
  std::filesystem::path root;
  std::string owner;  // 32 lowercase hexadecimal digits
  platform::ExclusiveFileLock lock;
};

// The workspace root, with the application's data folder and "rdr2" created when missing.
Rdr2Result<std::filesystem::path> rdr2_workspace_root();

// Takes the lock (never waits: a held lock fails at once) and reads or creates the owner id.
Rdr2Result<Rdr2WorkspaceHandle> open_rdr2_workspace();

// What lstat says about a path itself. ENOENT and ENOTDIR are "missing".
struct PlainMetadata {
  bool present = false;
  bool directory = false;
  bool regular = false;
  std::uint64_t size = 0;
};
// Refuses a link; any failure other than not-found is wrapped.
Rdr2Result<PlainMetadata> plain_metadata(const std::filesystem::path& path);

// The folder exists afterwards: an existing folder is kept, a missing one made (one level).
Rdr2Result<void> ensure_rdr2_dir(const std::filesystem::path& path);

// A regular file of at most `cap` bytes, opened for reading without following a link and without
// blocking on a FIFO.
Rdr2Result<platform::UniqueFd> open_capped_file(const std::filesystem::path& path, std::size_t cap);
Rdr2Result<std::string> read_capped_file(const std::filesystem::path& path, std::size_t cap);
// The same, and the bytes must be UTF-8.
Rdr2Result<std::string> read_capped_text(const std::filesystem::path& path, std::size_t cap);

// A new file (never an existing one, never through a link), written whole and flushed.
Rdr2Result<void> write_new_file(const std::filesystem::path& path, std::string_view bytes);

// Renames without ever replacing what is at `to`; the target's folder is flushed afterwards.
Rdr2Result<void> move_path(const std::filesystem::path& from, const std::filesystem::path& to);

// A new folder ".stage-<id>" inside `folder`. Put it into a StageDirGuard at once.
Rdr2Result<std::filesystem::path> create_stage_dir(const std::filesystem::path& folder);

// Deletes its staging folder with everything in it when it goes out of scope, unless the path no
// longer names a real folder (a file or a link put there is left alone). Failures are ignored.
class StageDirGuard {
 public:
  explicit StageDirGuard(std::filesystem::path path) : path_(std::move(path)) {}
  ~StageDirGuard();
  StageDirGuard(const StageDirGuard&) = delete;
  StageDirGuard& operator=(const StageDirGuard&) = delete;
  // A guard can be handed on from one stage of an operation to the next; the one it came from
  // then owns nothing.
  StageDirGuard(StageDirGuard&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  StageDirGuard& operator=(StageDirGuard&& other) noexcept;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A random version-4 UUID as 32 lowercase hexadecimal digits; fails only when the system's random
// source does.
Rdr2Result<std::string> new_rdr2_id();
// Exactly 32 characters, each 0-9 or a-f.
bool is_rdr2_id(std::string_view text);

// A name that is a plain file name on every system: 1 to 140 bytes of ASCII letters, digits and
// " _-.+()[]", no space or dot at either end, and no device stem (CON, NUL, COM1 and so on).
bool is_safe_file_name(std::string_view name);

// The folder of the profile `id` in the workspace, which must be there and be a folder.
Rdr2Result<std::filesystem::path> resolve_rdr2_profile(const Rdr2WorkspaceHandle& workspace,
                                                       std::string_view id);

// Replaces `folder`/`name` whole through a staging folder beside it.
Rdr2Result<void> write_workspace_file(const std::filesystem::path& folder, std::string_view name,
                                      std::string_view bytes);

}  // namespace orvel::rdr2
