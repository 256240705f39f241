#pragma once
// The local server's command fronts: each reads its arguments, checks the calling window and
// hands over to the feature. All of them run at once on the interface thread.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "core/json/json_cursor.hpp"
#include "main/arguments.hpp"
#include "main/command_application.hpp"
#include "minecraft_host/host_control.hpp"

namespace orvel::host_commands {

enum class HostOptionsField { world, port, players, memory, acceptedEula };

// The field a key of the "options" object names; other keys are ignored.
std::optional<HostOptionsField> match_host_options_field(std::string_view key);

// "options" as an object of all five keys (a key given twice is refused) or an array of exactly
// five values in field order; integers must fit their field.
core::JsonResult<minecraft_host::HostOptions> read_host_options(core::JsonCursor& cursor);

app::ArgResult<minecraft_host::HostOptions> extract_host_options_arg(const app::CommandArgs& args,
                                                                     std::string_view key);

// start_minecraft_host, stop_minecraft_host, minecraft_host_overview and
// open_minecraft_host_eula over `control`.
orvel::expected<void, std::string> register_host_commands(
    app::CommandTable& table, std::shared_ptr<const minecraft_host::HostControl> control);

// The commands over the process-wide slot and launch runs, with the built-in EULA address.
orvel::expected<void, std::string> install_host_commands(app::CommandApplication& app);

}  // namespace orvel::host_commands
