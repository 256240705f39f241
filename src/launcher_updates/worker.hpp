#pragma once
// The launcher's second mode: run from "worker.exe" of a staged folder while the launcher exits,
// it trusts nothing checked before, waits for the launcher to end, holds the folders, runs the
// verified installer from a sealed copy in memory, leaves a receipt and starts the launcher again.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "launcher_updates/manifest.hpp"
#include "platform/unique_fd.hpp"

namespace orvel::launcher_updates {

inline constexpr std::string_view kModpackFolderUnavailable =
    "The Minecraft modpack folder is unavailable.";
inline constexpr std::string_view kNotNewer = "Not a newer Orvel release.";
inline constexpr std::string_view kLauncherDidNotClose = "Orvel did not close in time.";
inline constexpr std::string_view kLauncherNotChecked =
    "The launcher process could not be checked.";
inline constexpr std::string_view kInstallerNotStarted = "The installer could not be started.";
inline constexpr std::string_view kInstallerDidNotFinish = "The installer did not finish.";
inline constexpr std::string_view kInstallerMissing = "The staged installer is missing.";
inline constexpr std::string_view kInstallerMismatch =
    "The staged installer does not match the release.";
inline constexpr std::string_view kInstallerLocked = "The staged installer is locked.";
inline constexpr std::string_view kInstallerNotChecked =
    "The staged installer could not be checked.";
inline constexpr std::string_view kInstallerNotPlain = "The staged installer is not a plain file.";
inline constexpr std::string_view kInstallerNotRead = "The staged installer could not be read.";
inline constexpr std::string_view kInstallerFailedVerification =
    "The staged installer failed verification.";

// How long the launcher is given to end.
inline constexpr int kLauncherWaitMilliseconds = 40'000;
// The installer is read in chunks of at most this size.
inline constexpr std::size_t kInstallerReadSize = 65'536;

struct WorkerContext {
  std::uint32_t launcher_pid = 0;
  bool restart = false;
  std::filesystem::path root_folder;
  std::filesystem::path update_folder;
  std::filesystem::path staged_folder;
  std::filesystem::path installed_executable;
  UpdateManifest manifest;
  // The three folders, held (not followed through links) from their check until the receipt is
  // written through the staged one.
  platform::UniqueFd root_fd;
  platform::UniqueFd update_fd;
  platform::UniqueFd staged_fd;
};

// The text when it can be one argument of a command line: no double quote, CR or LF.
std::optional<std::string> is_command_line_safe_path(std::optional<std::string> text);

// A descriptor that holds `name` in `folder_fd` (AT_FDCWD: a path) as a plain directory, opened as
// itself when it is a link; else kUpdateFolderUnavailable.
orvel::expected<platform::UniqueFd, std::string> open_plain_directory(
    const std::filesystem::path& name, int folder_fd = -100 /* AT_FDCWD */);

// Copies "installer.exe" of the held staged folder into a sealed memory file while hashing it, and
// gives that file when it is exactly the release: what runs afterwards can no longer change.
orvel::expected<platform::UniqueFd, std::string> verify_staged_installer(
    int staged_fd, const UpdateManifest& manifest);

orvel::expected<void, std::string> run_installer(WorkerContext& context);

// The whole worker run; its success is the process's exit code 0.
orvel::expected<void, std::string> run_update_worker_checked(std::uint32_t launcher_pid);
bool run_update_worker(std::uint32_t launcher_pid);

}  // namespace orvel::launcher_updates
