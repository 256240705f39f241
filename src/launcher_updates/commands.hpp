#pragma once
// The self-update commands of the command table: check_orvel_update and download_orvel_update
// (asynchronous), apply_orvel_update and take_orvel_update_result (synchronous). Every one checks
// its caller first.
#include <memory>
#include <string>

#include "base/expected.hpp"
#include "launcher_updates/update_state.hpp"
#include "main/command_table.hpp"

namespace orvel::launcher_updates {

// The commands, all serving the one `updates` (which later commands of the same feature share).
orvel::expected<void, std::string> register_launcher_update_commands(
    app::CommandTable& table, std::shared_ptr<LauncherUpdates> updates);

}  // namespace orvel::launcher_updates
