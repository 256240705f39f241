#pragma once
#include <string>

#include "base/expected.hpp"
#include "main/command_table.hpp"

namespace orvel::app {

// minecraft_modpack_versions (asynchronous).
orvel::expected<void, std::string> register_version_commands(CommandTable& table);

}  // namespace orvel::app
