/*
 * Replaces a file by writing the new bytes to a private stage folder and then moving them over the
 * target. The target's kind is checked before anything is created, and the bytes are flushed and
 * closed before the move, so a failed write leaves the target as it was. A guard object removes
 * the stage folder on return.
 */
#include "core/files/workspace_file.hpp"

#include <cerrno>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "core/files/random_name.hpp"
#include "platform/file_system.hpp"

namespace orvel::core {
namespace {

using Kind = WorkspaceWriteError::Kind;

orvel::unexpected<WorkspaceWriteError> failure(Kind kind, std::error_code error = {}) {
  return orvel::make_unexpected(WorkspaceWriteError{kind, error});
}

std::error_code errno_code(int value) {
  return {value, std::system_category()};
}

// Removes the stage folder on every path out; "data" is still inside it after a failure.
class StageDir {
 public:
  explicit StageDir(std::filesystem::path path) : path_(std::move(path)) {}
  // The file must go first because rmdir refuses a folder with entries. After a successful move
  // the unlink finds nothing and its failure is ignored.
  ~StageDir() {
    ::unlink(data().c_str());
    ::rmdir(path_.c_str());
  }
  StageDir(const StageDir&) = delete;
  StageDir& operator=(const StageDir&) = delete;
  std::filesystem::path data() const { return path_ / "data"; }

 private:
  std::filesystem::path path_;
};

std::error_code write_new_file(const std::filesystem::path& path, std::string_view bytes) {
  auto fd = platform::create_new_file(path);
  if (!fd) return fd.error();
  if (auto error = platform::write_all(fd->get(), bytes)) return error;
  if (auto error = platform::flush_file(fd->get())) return error;
  // Closing can be the first call to report a failed write, so its result counts too.
  return fd->close_checked();
}

}  // namespace

orvel::expected<void, WorkspaceWriteError> write_workspace_file(const std::filesystem::path& folder,
                                                                std::string_view name,
                                                                std::string_view bytes) {
  const std::filesystem::path target = folder / std::string(name);
  auto kind = platform::entry_kind(target);
  if (!kind) return failure(Kind::system, kind.error());
  if (*kind == platform::EntryKind::symlink) return failure(Kind::linked);
  if (*kind == platform::EntryKind::directory) return failure(Kind::not_regular);

  auto hex = random_uuid_v4_hex();
  if (!hex) return failure(Kind::system, errno_code(EIO));
  const std::filesystem::path stage_path = folder / (".stage-" + *hex);
  if (::mkdir(stage_path.c_str(), 0700) != 0) return failure(Kind::system, platform::last_error());
  // Built only after mkdir succeeds, so a name that already existed is not cleaned up as if it
  // were ours.
  StageDir stage(stage_path);

  if (auto error = write_new_file(stage.data(), bytes)) return failure(Kind::system, error);
  if (auto error = platform::replace_move(stage.data(), target)) {
    return failure(Kind::system, error);
  }
  return {};
}

}  // namespace orvel::core
