#pragma once
// The loader step of a version's preparation: for Fabric, Quilt, Forge and NeoForge it picks the
// loader version, obtains the loader's own version metadata and folds it into the game version's.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "commands/launch_commands/downloads.hpp"
#include "commands/launch_commands/loaders.hpp"
#include "commands/launch_commands/version_metadata.hpp"
#include "core/http/http_client.hpp"

namespace orvel::launch_commands {

// `loader` is the lowercase name ("fabric", "quilt", "forge" or "neoforge"). Reports 15 with the
// loader's detail first; answers the merged metadata or a finished sentence.
orvel::expected<VersionMetadata, std::string> resolve_loader_version(
    std::string_view loader, VersionMetadata vanilla, std::string_view game_version,
    const std::optional<std::string>& pinned_loader_version, const GameFileContext& context,
    const core::HttpClient& client, std::string_view progress_id,
    const GameDirectories& directories);

// Sentences of the loader step itself; the steps it calls pass theirs on unchanged.
inline constexpr std::string_view kLoaderMetadataInvalid = "Minecraft returned invalid metadata.";
inline constexpr std::string_view kPinnedLoaderUnavailable =
    "This modpack\u2019s pinned loader is not available for its Minecraft version.";
inline constexpr std::string_view kLoaderUnsupported =
    "The selected loader does not support this Minecraft version.";
inline constexpr std::string_view kForgeMetadataInvalid =
    "Forge returned invalid version metadata.";
inline constexpr std::string_view kNeoForgeMetadataInvalid =
    "NeoForge returned invalid version metadata.";
inline constexpr std::string_view kForgeUnsupportedFormat = "Forge does not support Minecraft {}.";
inline constexpr std::string_view kForgeVersionInvalid =
    "Forge returned an invalid version number.";

// 1 to 80 bytes of ASCII letters, digits, "+", "-" and ".".
bool is_valid_loader_version(std::string_view version);

// The choice among a Fabric or Quilt list (`quilt` picks Quilt's rule for unpinned lists).
orvel::expected<std::string, std::string> choose_fabric_loader_version(
    const std::vector<FabricLoaderEntry>& entries, const std::optional<std::string>& pinned,
    bool quilt);

// Where the loader step finds what it needs besides the network.
struct LoaderResolutionOptions {
  // Java for an installer already on the machine; empty: find_installed_java.
  std::function<std::optional<std::filesystem::path>(std::uint32_t major_version)> find_java{};
};

orvel::expected<VersionMetadata, std::string> resolve_loader_version(
    std::string_view loader, VersionMetadata vanilla, std::string_view game_version,
    const std::optional<std::string>& pinned_loader_version, const GameFileContext& context,
    const core::HttpClient& client, std::string_view progress_id,
    const GameDirectories& directories, const LoaderResolutionOptions& options);

// The loader step as the preparation takes it, so that it can be replaced (resolve_loader_version
// in the launch).
using LoaderResolver = std::function<orvel::expected<VersionMetadata, std::string>(
    std::string_view loader, VersionMetadata vanilla, std::string_view game_version,
    const std::optional<std::string>& pinned_loader_version, const GameFileContext& context,
    const core::HttpClient& client, std::string_view progress_id,
    const GameDirectories& directories)>;

// resolve_loader_version with `options`, as the preparation takes it.
LoaderResolver standard_loader_resolver(LoaderResolutionOptions options = {});

}  // namespace orvel::launch_commands
