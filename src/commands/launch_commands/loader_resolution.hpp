#pragma once
// The loader step of a version's preparation: for Fabric, Quilt, Forge and NeoForge it picks the
// loader version, obtains the loader's own version metadata and folds it into the game version's.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "commands/launch_commands/downloads.hpp"
#include "commands/launch_commands/version_metadata.hpp"
#include "core/expected.hpp"
#include "core/http/http_client.hpp"

namespace orvel::launch_commands {

// `loader` is the lowercase name ("fabric", "quilt", "forge" or "neoforge"). Reports 15 with the
// loader's detail first; answers the merged metadata or a finished sentence.
orvel::expected<VersionMetadata, std::string> resolve_loader_version(
    std::string_view loader, VersionMetadata vanilla, std::string_view game_version,
    const std::optional<std::string>& pinned_loader_version, const GameFileContext& context,
    const core::HttpClient& client, std::string_view progress_id,
    const GameDirectories& directories);

// The loader step as the preparation takes it, so that it can be replaced (resolve_loader_version
// in the launch).
using LoaderResolver = std::function<orvel::expected<VersionMetadata, std::string>(
    std::string_view loader, VersionMetadata vanilla, std::string_view game_version,
    const std::optional<std::string>& pinned_loader_version, const GameFileContext& context,
    const core::HttpClient& client, std::string_view progress_id,
    const GameDirectories& directories)>;

}  // namespace orvel::launch_commands
