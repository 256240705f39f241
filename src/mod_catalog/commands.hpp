#pragma once
// The mod browser's read-only commands: search, the project page and its release list. Each reads
// its arguments, then does its catalog work as one job on the blocking pool.
#include <string>

#include "base/expected.hpp"
#include "main/command_table.hpp"

namespace orvel::mod_catalog {

// Registers search_minecraft_mods, minecraft_mod_project and minecraft_mod_versions; fails when a
// name is taken already.
orvel::expected<void, std::string> register_mod_catalog_commands(app::CommandTable& table);

}  // namespace orvel::mod_catalog
