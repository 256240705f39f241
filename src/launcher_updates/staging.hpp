#pragma once
// The update folder, the staged folders inside it, and the download that fills one: the
// installer named by the checked release, checked for its exact size and digest, with the
// release's record beside it.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "launcher_updates/update_state.hpp"

namespace orvel::launcher_updates {

inline constexpr std::string_view kUpdateFolderName = "launcher-updates";
inline constexpr std::string_view kInstallerFileName = "installer.exe";
inline constexpr std::string_view kWorkerFileName = "worker.exe";
inline constexpr std::string_view kManifestFileName = "manifest.json";
inline constexpr std::string_view kReceiptFileName = "receipt.json";

inline constexpr std::string_view kUpdateFolderUnavailable =
    "The Orvel update folder is unavailable.";
inline constexpr std::string_view kCheckFirst = "Check for updates first.";
inline constexpr std::string_view kDownloadRunning = "An update download is already running.";
inline constexpr std::string_view kDownloadNotStarted = "The update download could not start.";
inline constexpr std::string_view kDownloadMismatch =
    "The update download does not match the signed release.";
inline constexpr std::string_view kFileNotCreated = "The update file could not be created.";
inline constexpr std::string_view kDownloadInterrupted = "The update download was interrupted.";
inline constexpr std::string_view kDownloadTooLarge =
    "The update download is larger than expected.";
inline constexpr std::string_view kNotSaved = "The update could not be saved.";
inline constexpr std::string_view kIntegrityFailed =
    "The downloaded update failed its integrity check.";
inline constexpr std::string_view kNotPrepared = "The update could not be prepared.";

// Valid UTF-8 and a UUID in one of its four text forms.
bool is_uuid_folder_name(std::string_view name);

// "launcher-updates" in the own data root, created (that one level) when missing. Neither the
// root nor the folder may be a link or anything but a plain folder.
orvel::expected<std::filesystem::path, std::string> ensure_update_folder(
    const std::filesystem::path& own_root);

// Deletes the four known files of a staged folder and then the folder if that left it empty.
// Acts only on a plain folder named by a UUID; never reports.
void remove_staged_update(const std::filesystem::path& folder);

// Stages the checked release of `version`: success also when that very release is staged
// already. One download at a time; a failed one leaves nothing behind.
orvel::expected<void, std::string> download_orvel_update(LauncherUpdates& updates,
                                                         const std::filesystem::path& own_root,
                                                         std::string_view version);

}  // namespace orvel::launcher_updates
