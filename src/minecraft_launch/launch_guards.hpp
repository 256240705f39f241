#pragma once
// The guards other features ask before they change a modpack or the shared settings, and what the
// local server reads of a started game.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "core/runtime/guarded.hpp"
#include "minecraft_launch/launch_registry.hpp"
#include "modpacks/launch_activity.hpp"

namespace orvel::minecraft_launch {

inline constexpr std::string_view kStopServerFirst =
    "Stop this modpack's server before changing its files.";

// What the guards read of the local server's one session: the hosted modpack and its phase
// ("preparing", "running", "stopping", "stopped" or "failed").
struct HostSession {
  std::string pack_id;
  std::string phase;
};

bool is_live_host_phase(std::string_view phase);

// Reads the session under the server's session lock and releases it before answering: nothing
// before a server was first started, or `broken` when a holder left that lock unusable.
using HostSessionReader =
    std::function<orvel::expected<std::optional<HostSession>, core::LockError>()>;

// The process-wide reader; until the local server registers one, there is never a session.
void set_host_session_reader(HostSessionReader reader);
orvel::expected<std::optional<HostSession>, core::LockError> read_host_session();

// True while a run is preparing or running, and when the registry is unusable.
bool any_minecraft_run_active(LaunchRunRegistry& registry = launch_run_registry());

// Before a modpack's files change: first the server session (its lock released again), then the
// registry; the two locks are never held together.
orvel::expected<void, std::string> ensure_modpack_idle(
    std::string_view pack_id, LaunchRunRegistry& registry = launch_run_registry());

// The started client of the modpack's run while that run is "running"; nothing otherwise.
std::optional<ActiveClient> running_launch_of_pack(
    std::string_view pack_id, LaunchRunRegistry& registry = launch_run_registry());

// The modpack commands' view of launch activity, answered by `registry` and the server session.
std::shared_ptr<modpacks::LaunchActivity> make_launch_activity(
    LaunchRunRegistry& registry = launch_run_registry());
// Registers make_launch_activity() in the modpack commands' process-wide slot.
void install_launch_activity(LaunchRunRegistry& registry = launch_run_registry());

}  // namespace orvel::minecraft_launch
