#pragma once
// What the four mod loaders publish, and how their installers are run.
//
// Fabric and Quilt list their loader versions as JSON and publish a ready profile per version.
// Forge and NeoForge list versions in Maven metadata, which is read as plain text by its
// "<version>" tags (never as XML), and publish installer programs that write the version profile
// themselves: the launcher relies only on an installer's exit code and on the profile it leaves.
//
// The modpack's instance file may pin a loader version; read_profile_metadata reads that pin.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "commands/launch_commands/downloads.hpp"
#include "commands/launch_commands/version_metadata.hpp"
#include "core/http/http_client.hpp"
#include "core/json/json_cursor.hpp"
#include "core/versions/versions.hpp"
#include "platform/process.hpp"

namespace orvel::launch_commands {

// ---- sentences ----

inline constexpr std::string_view kNeoForgeUnsupportedFormat =
    "NeoForge does not support Minecraft {}.";
inline constexpr std::string_view kNeoForgePinUnavailableFormat =
    "This pack requires NeoForge {}, which is unavailable for Minecraft {}.";
inline constexpr std::string_view kInstallerChecksumInvalid =
    "Forge returned an invalid installer checksum.";
inline constexpr std::string_view kLauncherProfilesNotCreated =
    "The Forge launcher profile file could not be created.";
inline constexpr std::string_view kInstallerNotStarted =
    "The Forge installer could not be started.";
inline constexpr std::string_view kInstallerStopped = "The Forge installer stopped unexpectedly.";
inline constexpr std::string_view kInstallationFailedFormat = "{} installation failed: {}";
inline constexpr std::string_view kNoInstallerDetails = "No installer details were returned.";
inline constexpr std::string_view kInstalledWithoutProfile =
    "Forge installed without creating a launch profile.";
inline constexpr std::string_view kInstalledProfileInvalid =
    "Forge created an invalid launch profile.";
inline constexpr std::string_view kInstalledProfileIncompatible =
    "Forge created an incompatible launch profile.";
inline constexpr std::string_view kNeoForgeInstallerUnavailable =
    "The NeoForge installer is unavailable.";
inline constexpr std::string_view kNeoForgeInstallerNotArchive =
    "The NeoForge installer is not a valid archive.";
inline constexpr std::string_view kNeoForgeInstallerNoProfile =
    "The NeoForge installer has no launch profile.";
inline constexpr std::string_view kNeoForgeProfileTooLarge =
    "The NeoForge launch profile is too large.";
inline constexpr std::string_view kNeoForgeProfileUnreadable =
    "The NeoForge launch profile could not be read.";
inline constexpr std::string_view kNeoForgeProfileInvalid =
    "The NeoForge launch profile is invalid.";
inline constexpr std::string_view kNeoForgeProfileIncompatible =
    "NeoForge supplied an incompatible launch profile.";
inline constexpr std::string_view kProfileMetadataUnreadable =
    "The profile metadata could not be read.";
inline constexpr std::string_view kProfileMetadataTooLarge = "The profile metadata is too large.";
inline constexpr std::string_view kProfileMetadataInvalid = "The profile metadata is invalid.";
inline constexpr std::string_view kProfileLoaderVersionInvalid =
    "The profile has an invalid loader version.";

// ---- fixed values ----

// Written when the game folder has none: installers refuse to run without it.
inline constexpr std::string_view kLauncherProfilesContent =
    R"({"profiles":{},"settings":{},"version":3})";
inline constexpr std::string_view kInstanceFileName = "orvel-instance.json";
inline constexpr std::uint64_t kProfileDocumentCap = 16'777'216;
// Installers fetch their own libraries and run processors; this bounds only one that never ends.
inline constexpr std::chrono::milliseconds kInstallerTimeLimit{std::chrono::minutes(30)};

// ---- Fabric and Quilt loader lists ----

struct FabricLoaderVersion {
  std::string version;
  bool stable = false;
  bool operator==(const FabricLoaderVersion&) const = default;
};

struct FabricLoaderEntry {
  FabricLoaderVersion loader;
  bool operator==(const FabricLoaderEntry&) const = default;
};

core::JsonResult<void> json_read_into(core::JsonCursor& c, FabricLoaderVersion& out);
core::JsonResult<void> json_read_into(core::JsonCursor& c, FabricLoaderEntry& out);
// A whole loader list document, in the service's order.
core::JsonResult<std::vector<FabricLoaderEntry>> read_fabric_loader_entries(std::string_view bytes);

// ---- Maven metadata ----

// The entries that pass the NeoForge filter, in document order: "-beta" aside, the entry begins
// with `prefix` and splits at "." into exactly `parts` runs of ASCII digits.
std::vector<std::string> maven_metadata_versions(std::string_view metadata, std::string_view prefix,
                                                 std::size_t parts);

// Every entry "{game}-" followed by only digits and dots, in document order, repeats kept.
std::vector<std::string> forge_versions_for_game(std::string_view metadata,
                                                 std::string_view game_version);

// NeoForge's builds of a game version, ascending by compare_loader_versions without repeats
// (for 1.20.1: the Forge-style listing of the legacy path, in document order).
std::vector<std::string> neoforge_versions_for_game(std::string_view metadata,
                                                    std::string_view game_version);

using core::compare_loader_versions;

// The newest candidate, or the pinned one (for 1.20.1 a pin may leave out the "1.20.1-").
orvel::expected<std::string, std::string> resolve_neoforge_version(
    std::string_view metadata, std::string_view game_version,
    const std::optional<std::string>& pinned_version);

// ---- installers ----

struct LoaderInstall {
  std::filesystem::path java;        // the Java chosen for the game version
  std::string game_version;          // e.g. "1.20.1"
  std::string maven_version;         // as the repository names it
  std::string installed_version_id;  // the version folder the installer should create
  std::string metadata_base;  // e.g. "https://maven.neoforged.net/releases/net/neoforged/neoforge"
  std::string artifact_name;  // "forge" or "neoforge"
  std::string display_name;   // "Forge" or "NeoForge"
};

// The installer's path below the game folder:
// "installers/{lowercase display}/{maven version}/{artifact}-{maven version}-installer.jar".
std::filesystem::path loader_installer_path(const std::filesystem::path& minecraft_folder,
                                            const LoaderInstall& install);

// Downloads and checks the installer, prepares the game folder, runs the installer and reads the
// profile it created; reuses a matching earlier profile where it can. Reports 20 and 23.
orvel::expected<VersionMetadata, std::string> install_forge_loader(
    const GameFileContext& context, std::string_view progress_id, const core::HttpClient& client,
    const GameDirectories& directories, const LoaderInstall& install);

// Runs `java -jar installer --installClient game_folder` in the game folder, stdin empty, both
// outputs captured. Start failures come back as the error; a run past the time limit is killed
// and says so in `timed_out`.
orvel::expected<platform::CapturedRun, std::error_code> run_loader_installer(
    const std::filesystem::path& java, const std::filesystem::path& installer,
    const std::filesystem::path& game_folder,
    std::chrono::milliseconds time_limit = kInstallerTimeLimit);

// The first line (split at line feeds) that is not blank; returned untrimmed.
std::optional<std::string> first_nonempty_line(std::string_view text);

// The "version.json" inside a NeoForge installer, checked against the game version.
orvel::expected<VersionMetadata, std::string> read_neoforge_installer_profile(
    const std::filesystem::path& installer, std::string_view game_version);

// A version id the launcher may use as a folder name: 1 or more ASCII letters, digits, "-", "."
// and "_", and not made only of dots.
bool is_safe_installed_version_id(std::string_view id);

// ---- the modpack's pin ----

// The loader version the instance file pins for this game version and loader; none when the
// file is missing or describes another game version or loader.
orvel::expected<std::optional<std::string>, std::string> read_profile_metadata(
    const std::filesystem::path& instance_file, std::string_view game_version,
    std::string_view loader);

}  // namespace orvel::launch_commands
