#pragma once
// The modpack commands of the interface: list, list trashed, create, rename, trash and restore,
// details, open folder, read and save the picture. Each checks its caller, applies its guards and
// does its file work as one job on the blocking pool.
#include <functional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "main/command_table.hpp"
#include "minecraft_versions/version_lists.hpp"

namespace orvel::modpacks {

inline constexpr std::string_view kVersionNotOffered =
    "That Minecraft version is not available for the selected loader.";

// Where create_minecraft_modpack learns which game versions a loader offers (without forcing a
// refresh). Normally the process-wide version lists; tests put a fixed list in.
using VersionListSource =
    std::function<orvel::expected<minecraft_versions::VersionList, std::string>(
        std::string_view loader)>;
void set_version_list_source(VersionListSource source);  // empty: the process-wide lists

// Registers the nine modpack commands; fails when a name is taken already.
orvel::expected<void, std::string> register_modpack_commands(app::CommandTable& table);

}  // namespace orvel::modpacks
