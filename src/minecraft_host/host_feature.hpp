#pragma once
// What the local server adds to a new application: the status command, the first close guard of
// the window and the reader behind the launch feature's modpack-change guard.
#include <string>

#include "base/expected.hpp"
#include "main/command_application.hpp"
#include "minecraft_host/host_session.hpp"

namespace orvel::minecraft_host {

// The session of whatever modpack as JSON, or null for an empty slot.
app::CommandResult minecraft_host_status(app::CommandContext& ctx, HostSlot& slot = host_slot());

// Keeps the "preview" window open while a session is live, asks its server to stop and tells the
// page why through "orvel-host-close-blocked". True when the window must stay open.
bool guard_host_on_window_close(app::CommandApplication& app, const app::Window& window,
                                HostSlot& slot = host_slot());

// The status command, the close guard and the session reader, all over `slot`.
orvel::expected<void, std::string> install_minecraft_host(app::CommandApplication& app,
                                                          HostSlot& slot = host_slot());

}  // namespace orvel::minecraft_host
