#pragma once
// Putting one game version on disk for a launch, verified, under the game folder of the own data
// root: the version metadata, the client, the loader's part, the libraries, the asset objects,
// the native libraries and the logging configuration, in that order, with progress reports.
//
// Metadata is fetched afresh on every call; every other file goes through download_verified_file,
// so files an earlier preparation left intact cost no download.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "commands/launch_commands/downloads.hpp"
#include "commands/launch_commands/loader_resolution.hpp"
#include "commands/launch_commands/prepared_version.hpp"
#include "commands/launch_commands/version_metadata.hpp"
#include "core/http/http_client.hpp"

namespace orvel::launch_commands {

inline constexpr std::string_view kInvalidGameVersion = "Invalid Minecraft version.";
inline constexpr std::string_view kRuntimeFolderNotCreated =
    "A Minecraft runtime folder could not be created.";
inline constexpr std::string_view kInvalidManifest = "Minecraft returned invalid metadata.";
inline constexpr std::string_view kVersionNotFoundFormat = "Minecraft version {} was not found.";
inline constexpr std::string_view kMetadataIntegrityFailed =
    "Minecraft version metadata failed its integrity check.";
inline constexpr std::string_view kVersionFolderNotCreated =
    "The Minecraft version folder could not be created.";
inline constexpr std::string_view kMetadataNotSaved =
    "Minecraft version metadata could not be saved.";
inline constexpr std::string_view kInvalidVersionMetadata =
    "Minecraft version metadata is invalid.";
inline constexpr std::string_view kClientDownloadMissing =
    "Minecraft client download metadata is missing.";
inline constexpr std::string_view kLoaderNotReadyFormat =
    "{} launching is not ready yet. Use Vanilla, Fabric, Quilt, Forge or NeoForge for this build.";
inline constexpr std::string_view kAssetMetadataMissing = "Minecraft asset metadata is missing.";
inline constexpr std::string_view kAssetIndexUnreadable =
    "The Minecraft asset index could not be read.";
inline constexpr std::string_view kAssetIndexInvalid = "The Minecraft asset index is invalid.";
inline constexpr std::string_view kInvalidAssetHash =
    "The Minecraft asset index contains an invalid hash.";
inline constexpr std::string_view kAssetTaskStopped =
    "An asset download task stopped unexpectedly.";
inline constexpr std::string_view kAssetTaskDisappeared = "An asset download task disappeared.";
inline constexpr std::string_view kNativesFolderNotCreated =
    "The native library folder could not be created.";

// The main class of loaders that start from their own module path (no client jar on the class
// path).
inline constexpr std::string_view kBootstrapLauncherClass =
    "cpw.mods.bootstraplauncher.BootstrapLauncher";

// At most this many asset downloads are in flight.
inline constexpr std::size_t kAssetDownloadsInFlight = 12;

// True when some byte is not an ASCII letter, digit, "+", "-", "." or "_".
bool has_invalid_id_char(std::string_view text);

// The first entry whose id equals `id` byte for byte.
std::optional<VersionReference> find_version_entry(std::vector<VersionReference> versions,
                                                   std::string_view id);

orvel::expected<VersionMetadata, std::string> parse_version_metadata(
    core::JsonResult<VersionMetadata> read);

orvel::expected<DownloadArtifact, std::string> require_client_download(
    const std::optional<VersionDownloads>& downloads);

// Every "${path}" replaced, left to right; inserted text is not searched again.
std::string substitute_log_config_path(std::string_view argument, std::string_view path);

// The library progress after the library with zero-based index `i` of `n`: 15 + (i + 1) * 28 / n,
// at most 43.
std::uint8_t library_progress(std::size_t i, std::size_t n);
// The asset progress after `c` of `t` finished downloads: 45 + c * 38 / t, at most 83.
std::uint8_t asset_progress(std::size_t c, std::size_t t);

// `loader_name` is compared without regard to ASCII case ("Vanilla", "Fabric", "Quilt", "Forge",
// "NeoForge"); the loader step goes to `resolve_loader` (standard_loader_resolver in the launch).
// It has no default on purpose: a caller without it could prepare Vanilla versions only, and
// that should be a choice it writes down (an empty resolver), never one it forgets.
// Blocks until done; `context.stop` stops it at its current step and cancels running downloads.
orvel::expected<PreparedVersion, std::string> prepare_game_version(
    const GameFileContext& context, const core::HttpClient& client, std::string_view progress_id,
    std::string_view game_version, std::string_view loader_name,
    const std::optional<std::string>& pinned_loader_version, const LoaderResolver& resolve_loader);

}  // namespace orvel::launch_commands
