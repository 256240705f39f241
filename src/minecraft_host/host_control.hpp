#pragma once
// The start, stop, overview and EULA commands of the local server, past their argument reading:
// every check of a start in its fixed order, the one-session rule at the slot, and what the
// interface needs to offer hosting for one modpack.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "core/runtime/runtime.hpp"
#include "main/data_roots.hpp"
#include "minecraft_host/host_session.hpp"
#include "minecraft_host/host_task.hpp"
#include "minecraft_launch/launch_registry.hpp"

namespace orvel::minecraft_host {

inline constexpr std::string_view kStartModpackFirst = "Start this modpack before hosting a world.";
inline constexpr std::string_view kAcceptEula =
    "Accept the Minecraft EULA before starting the server.";
inline constexpr std::string_view kBadPortOrPlayers =
    "Choose port 1024–65535 and 2–100 player slots.";
inline constexpr std::string_view kNotEnoughRam =
    "Not enough available RAM for this server. Lower the client RAM or choose less server RAM.";
inline constexpr std::string_view kUnsupportedLoader =
    "Local hosting currently supports Vanilla and Fabric modpacks.";
inline constexpr std::string_view kFabricNotMatched =
    "Could not match the Fabric loader used by this running modpack.";
inline constexpr std::string_view kVersionNotHostable =
    "This Minecraft version could not be hosted.";
inline constexpr std::string_view kAnotherSessionActive = "Another Orvel Host session is active.";
inline constexpr std::string_view kCheckingDetail = "Checking the world and preparing Minecraft…";
inline constexpr std::string_view kNoRamForBoth =
    "Not enough RAM for both Minecraft and the server. Lower the client RAM in Game Settings.";
inline constexpr std::string_view kEulaNotOpened = "Could not open the Minecraft EULA.";

inline constexpr std::uint32_t kMaxServerMemoryGb = 16;

// The largest server memory the start accepts next to a client of `client_memory_gb`, with the
// memory budget read now.
std::uint32_t server_memory_ceiling(std::uint8_t client_memory_gb);

// Game versions that may stand in a download address: 1 to 64 ASCII letters, digits, ".", "_"
// and "-".
bool is_hostable_game_version(std::string_view version);

// Where the commands reach outside: the launch runs, the session slot and the task's services.
struct HostControl {
  minecraft_launch::LaunchRunRegistry* registry = &minecraft_launch::launch_run_registry();
  HostSlot* slot = &host_slot();
  HostTaskServices task;
  std::string eula_url;
};

// Checks the request in order and, when all pass, puts a new "preparing" session in the slot and
// hands the host task to `runtime` (it holds `keep_alive` until it ends).
orvel::expected<HostSession, std::string> start_host_session(
    const app::DataRoots& roots, std::string_view id, const HostOptions& options,
    core::Runtime& runtime, std::shared_ptr<void> keep_alive,
    std::shared_ptr<const HostControl> control);

struct HostOverview {
  std::vector<std::string> worlds;
  std::uint32_t maxRam = 0;
  std::optional<std::string> reason;
  std::optional<HostSession> current;
};
// {"worlds","maxRam","reason","current"} in that order.
std::string host_overview_json(const HostOverview& overview);

orvel::expected<HostOverview, std::string> host_overview(const app::DataRoots& roots,
                                                         std::string_view id,
                                                         const HostControl& control);

// Opens the EULA page with the desktop's default handler.
orvel::expected<void, std::string> open_host_eula(const HostControl& control);

}  // namespace orvel::minecraft_host
