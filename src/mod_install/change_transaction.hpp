#pragma once
// The content change transaction: the one commit under every install, replacement and removal.
// The installed file that leaves is moved into ".orvel-removed-mods", never deleted; new files
// arrive as hard links of verified staged files, so no existing file is overwritten; the manifest
// is placed last and its placement is the commit point. Before its first change the commit
// writes a record into the staging folder, so a run that was killed part-way is finished or
// undone by the next one (content_recovery.hpp).
//
// Names are compared with ASCII case folding against the content folder's entries, as a
// case-insensitive file system would find them: an installed "mod.jar" blocks a planned
// "Mod.jar". Every function is blocking file work; callers hold modpack_change_lock.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "mod_install/manifest_writer.hpp"
#include "mod_install/planned_file.hpp"
#include "mod_install/staging.hpp"

namespace orvel::mod_install {

inline constexpr std::string_view kBackupFolderName = ".orvel-removed-mods";
inline constexpr std::string_view kStagedManifestName = "metadata";
inline constexpr std::string_view kCommitRecordName = "commit";
inline constexpr std::string_view kInstalledModChanged =
    "The installed mod changed. Reopen it and try again.";
inline constexpr std::string_view kConflictingRelease =
    "This modpack already has a conflicting or disabled release. No files were replaced.";
inline constexpr std::string_view kRestoreFailed =
    "The original mod is safe in .orvel-removed-mods, but could not be restored automatically.";

struct FileTime {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
  bool operator==(const FileTime&) const = default;
};

// The installed mod a change takes out.
struct InstalledModFile {
  std::string file_name;  // the name in the content folder, ".disabled" included
  std::uint64_t size = 0;
  std::optional<FileTime> modified;
};

// The regular file `file_name` in `content_folder`, whose name less one ".disabled" must be a safe
// jar name. A missing content folder, a missing file or one that is not a regular file (a link,
// a folder, a FIFO): kInstalledModChanged; a content folder that is a link or unreadable: the
// folder-unavailable sentence.
orvel::expected<InstalledModFile, std::string> installed_file_identity(
    const std::filesystem::path& content_folder, std::string_view file_name);

// The identity again, with the same size and modification time.
orvel::expected<void, std::string> installed_file_unchanged(
    const InstalledModFile& remembered, const std::filesystem::path& content_folder);

// No planned name, nor its ".disabled" form, is taken in the content folder (ignoring ASCII
// case); only the installed file itself may carry such a name.
orvel::expected<void, std::string> check_no_conflicting_files(
    const std::filesystem::path& content_folder, std::span<const PlannedFile> planned,
    const std::optional<InstalledModFile>& installed);

// The path itself exists (links not followed).
orvel::expected<bool, std::string> path_exists_checked(const std::filesystem::path& path);

// An entry of `folder` carries `name` ignoring ASCII case.
orvel::expected<bool, std::string> name_taken_ignoring_case(const std::filesystem::path& folder,
                                                            std::string_view name);

// Places `planned` (the i-th staged as staged_paths[i], inside the staging folder), takes out
// `installed` when given and replaces the manifest, all or nothing. `content_folder` lies directly
// inside `modpack_folder`.
orvel::expected<void, std::string> commit_content_change(
    const std::filesystem::path& modpack_folder, const std::filesystem::path& content_folder,
    std::span<const PlannedFile> planned, std::span<const std::filesystem::path> staged_paths,
    StagingFolder& staging, const ManifestSnapshot& snapshot,
    const std::optional<InstalledModFile>& installed);

}  // namespace orvel::mod_install
