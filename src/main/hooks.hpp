#pragma once
// What the shell calls around the command handler: the start-up mode, the set-up check and the
// window-close hook.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/expected.hpp"
#include "main/application.hpp"
#include "main/command_api.hpp"

namespace orvel::app {

// The update worker's process id when the command line (program name first) is exactly
// "--orvel-update-worker" and a process id: an optional "+", then ASCII digits only, non-zero and
// at most 4294967295. Anything else is a normal start.
std::optional<std::uint32_t> is_update_worker_invocation(std::span<const std::string> argv);
std::optional<std::uint32_t> is_update_worker_invocation(int argc, const char* const* argv);

// The set-up check before the window is used: the own data root and its "skins" folder may each
// be missing, but what is there must be a real folder, not a link. Otherwise (or when the data
// root cannot be determined) "The Minecraft modpack folder is unavailable.".
orvel::expected<void, std::string> check_startup_data_roots();

// The window-close hook. Runs the local server's close guard, then the BepInEx games' guard (the
// second whatever the first answered); a guard that applies has emitted its close-blocked event.
// True when the window must stay open.
bool guard_window_close(Application& app, const Window& window);

}  // namespace orvel::app
