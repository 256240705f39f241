#pragma once
// The server as a child Java process on the modpack's own world: its command line, the two output
// readers that feed the session console, and the watch loop that decides when the server is ready
// and turns its exit into the session's end. The launcher never ends the server itself: it stops
// on "stop" (see request_host_stop), and a server that is not watched any more is only reaped.
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "minecraft_host/host_session.hpp"
#include "platform/unique_fd.hpp"

namespace orvel::minecraft_host {

inline constexpr std::size_t kPumpReadSize = 8'192;
inline constexpr std::size_t kPumpLineBytes = 1'500;
inline constexpr std::chrono::milliseconds kWatchStep{200};
inline constexpr std::chrono::milliseconds kProbeTimeout{200};
inline constexpr std::chrono::seconds kSlowStart{120};
// How long an exited server's output may still take to reach the console.
inline constexpr std::chrono::seconds kReaderDrain{2};

inline constexpr std::string_view kWorldUnavailable = "The world folder is unavailable.";
inline constexpr std::string_view kJavaNotStarted = "Could not start the Java server.";
inline constexpr std::string_view kNoCommandChannel = "Could not open the server command channel.";
inline constexpr std::string_view kServerNotChecked = "The server process could not be checked.";
inline constexpr std::string_view kServerClosed =
    "The server closed. Check the console for details.";
inline constexpr std::string_view kSlowStartDetail =
    "Minecraft is taking longer than usual. Check the server console.";
inline constexpr std::string_view kReadyOnThisPc = "Server is ready on this PC.";
inline constexpr std::string_view kReadyOnNetwork = "Server is ready on your local network.";
inline constexpr std::string_view kStoppedDetail = "Server stopped. Your world has been saved.";
inline constexpr std::string_view kStartingDetail = "Starting the server and loading your world…";

// What the start command was asked for.
struct HostOptions {
  std::string world;  // the world folder's name inside the modpack's "saves"
  std::uint16_t port = 25565;
  std::uint8_t players = 8;
  std::uint8_t memory = 4;  // gibibytes
  bool acceptedEula = false;
  friend bool operator==(const HostOptions&, const HostOptions&) = default;
};

struct ServerAddress {
  std::array<std::uint8_t, 4> ip{127, 0, 0, 1};
  std::uint16_t port = 25565;
  std::string text() const;  // "a.b.c.d:port"
};

// Time as the watch loop sees it; tests replace it to pass two minutes at once.
struct WatchClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
};
WatchClock real_watch_clock();

struct ServerStart {
  std::string session_id;
  std::filesystem::path server_folder;  // the working folder
  std::filesystem::path world_folder;   // ".../saves/<world>"
  std::filesystem::path java;
  std::filesystem::path server_jar;
  ServerAddress address;
  HostOptions options;
};

// "-Xmx{memory}G -Xms1G -Dfile.encoding=UTF-8 -jar <jar> --nogui --universe <saves> --world <name>"
std::vector<std::string> server_arguments(const HostOptions& options,
                                          const std::filesystem::path& jar,
                                          const std::filesystem::path& saves);

// Runs the server and watches it until it exits. Success: the server stopped after it had been
// reachable, with exit code 0, and the session is "stopped"; otherwise the sentence the host task
// ends the session with.
orvel::expected<void, std::string> start_server_process(
    const ServerStart& start, HostSlot& slot = host_slot(),
    const WatchClock& clock = real_watch_clock());

// One output reader: lines of at most 1,500 bytes into the session's console until the pipe ends;
// an unfinished last line is dropped.
void pump_server_output(const std::string& session_id, platform::UniqueFd pipe,
                        HostSlot& slot = host_slot());

// A TCP connection to the address within `timeout`, closed at once.
bool server_accepts_connections(const ServerAddress& address, std::chrono::milliseconds timeout);

}  // namespace orvel::minecraft_host
