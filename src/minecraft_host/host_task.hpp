#pragma once
// The work after an accepted start: the announced address, the port probe, a fresh session
// folder, the world and mods step, the server files, the two settings files and the server
// process, each failure ending the session "failed" with its sentence.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "core/runtime/runtime.hpp"
#include "minecraft_host/host_session.hpp"
#include "minecraft_host/server_downloads.hpp"
#include "minecraft_host/server_process.hpp"

namespace orvel::minecraft_host {

inline constexpr std::string_view kPortTaken =
    "Port {} could not be opened on this PC. Choose another port.";
inline constexpr std::string_view kHostFolderNotCreated = "Could not create the Orvel Host folder.";
inline constexpr std::string_view kSessionFolderNotCreated =
    "Could not create the server session folder.";
inline constexpr std::string_view kPreparationDied = "Server preparation stopped unexpectedly.";
inline constexpr std::string_view kMonitoringDied = "Server monitoring stopped unexpectedly.";
inline constexpr std::string_view kDownloadNotPrepared = "Could not prepare the server download.";
inline constexpr std::string_view kSettingsNotSaved = "Could not save server settings.";
inline constexpr std::string_view kEulaNotRecorded = "Could not record your EULA acceptance.";
inline constexpr std::string_view kDownloadingDetail = "Downloading the matching server files…";
inline constexpr std::string_view kSkippedMods = "Skipped {} client-only mod(s).";

// Everything the task needs, fixed when the start is accepted.
struct HostTaskInput {
  std::string sessionId;
  std::filesystem::path ownRoot;
  std::filesystem::path modpackFolder;
  std::filesystem::path worldFolder;
  std::string gameVersion;
  std::filesystem::path javaExecutable;
  HostOptions options;
  std::optional<std::string> fabricLoaderVersion;  // none: a vanilla server
};

// What the system picked as the source of outgoing traffic: the local address of a UDP socket
// connected (nothing sent) to a documentation address, or none when any step failed or the
// family is not IPv4.
using LocalAddressProbe = std::function<std::optional<std::array<std::uint8_t, 4>>()>;
std::optional<std::array<std::uint8_t, 4>> outgoing_local_address();

bool is_private_ipv4(const std::array<std::uint8_t, 4>& ip);

// The address the server announces: the outgoing one when it is private, else 127.0.0.1.
ServerAddress host_lan_address(std::uint16_t port,
                               const LocalAddressProbe& probe = outgoing_local_address);

// Binds a TCP listener there (SO_REUSEADDR, as Java's own listener does on Linux, so connections
// of an earlier session lingering in TIME_WAIT do not read as taken) and closes it at once.
bool port_can_be_opened(const ServerAddress& address);

// The eight lines of "server.properties", each ending in a line feed.
std::string server_properties_text(const ServerAddress& address, std::uint8_t players);
inline constexpr std::string_view kEulaText = "eula=true\n";

// What the task reaches outside: the download hosts and time as the watch loop sees it.
struct HostTaskServices {
  ServerDownloadHosts hosts = default_server_download_hosts();
  WatchClock clock = real_watch_clock();
  LocalAddressProbe probe = outgoing_local_address;
};

orvel::expected<void, std::string> write_server_settings_and_start(
    const std::filesystem::path& world_folder, const std::filesystem::path& session_folder,
    const HostOptions& options, const std::string& session_id, const std::filesystem::path& java,
    const std::filesystem::path& jar, const ServerAddress& address, HostSlot& slot,
    const WatchClock& clock);

// The steps in order; success once the server ran and stopped cleanly.
orvel::expected<void, std::string> run_host_session(const HostTaskInput& input,
                                                    core::Runtime& runtime, HostSlot& slot,
                                                    const HostTaskServices& services);

// run_host_session, a failure ending the session "failed" with its sentence.
void host_session_task(const HostTaskInput& input, core::Runtime& runtime, HostSlot& slot,
                       const HostTaskServices& services);

}  // namespace orvel::minecraft_host
