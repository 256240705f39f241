#pragma once
// Everything the launch feature adds to a new application.
#include <string>

#include "base/expected.hpp"
#include "main/command_application.hpp"

namespace orvel::minecraft_launch {

// The start, launch list and console commands, the preparation-progress listener, and the
// process-wide registry as the modpack commands' source of launch activity.
orvel::expected<void, std::string> install_minecraft_launch(app::CommandApplication& app);

}  // namespace orvel::minecraft_launch
