/*
 * Carries one accepted start through to a finished server run. host_session_task calls
 * run_host_session, which returns at its first failing step, and that step's sentence becomes the
 * detail of the failed session. The address is worked out once and shared by the port probe, the
 * settings file and the process start, so the three agree. World preparation and the server run go
 * to the runtime's blocking workers, but the calling thread waits for each; the downloads between
 * them run on the calling thread itself.
 */
#include "minecraft_host/host_task.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cstring>

#include "minecraft_host/world_checks.hpp"
#include "platform/file_system.hpp"
#include "platform/unique_fd.hpp"

namespace orvel::minecraft_host {
namespace {

using Failure = orvel::unexpected<std::string>;

Failure fail(std::string_view sentence) {
  return orvel::make_unexpected(std::string(sentence));
}

// The four bytes are already in the order they are written, which is network order, so they are
// copied unchanged; only the port needs htons.
sockaddr_in ipv4(const std::array<std::uint8_t, 4>& ip, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  std::memcpy(&address.sin_addr, ip.data(), 4);
  return address;
}

// A plain create-or-truncate write of the whole text.
bool write_whole(const std::filesystem::path& path, std::string_view text) {
  // O_NOFOLLOW makes the open fail when the last path component is a symbolic link, and O_CLOEXEC
  // keeps the descriptor out of the server process launched later.
  platform::UniqueFd fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!fd) return false;
  // The result of write_all reads as true on failure, hence the negation.
  return !platform::write_all(fd.get(), text);
}

}  // namespace

std::optional<std::array<std::uint8_t, 4>> outgoing_local_address() {
  platform::UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd) return std::nullopt;
  const sockaddr_in any = ipv4({0, 0, 0, 0}, 0);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
    return std::nullopt;
  }
  // Connecting a datagram socket makes the kernel choose a route and fill in the matching source
  // address. Without this step getsockname would still report the all-zero address bound above.
  const sockaddr_in target = ipv4({192, 0, 2, 1}, 9);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
    return std::nullopt;
  }
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
      local.ss_family != AF_INET) {
    return std::nullopt;
  }
  std::array<std::uint8_t, 4> ip{};
  std::memcpy(ip.data(), &reinterpret_cast<const sockaddr_in&>(local).sin_addr, 4);
  return ip;
}

// For the middle range the second byte decides: 172.16 through 172.31 pass, 172.32 does not.
// Loopback and link-local addresses count as not private.
bool is_private_ipv4(const std::array<std::uint8_t, 4>& ip) {
  return ip[0] == 10 || (ip[0] == 172 && ip[1] >= 16 && ip[1] <= 31) ||
         (ip[0] == 192 && ip[1] == 168);
}

ServerAddress host_lan_address(std::uint16_t port, const LocalAddressProbe& probe) {
  ServerAddress address;
  address.port = port;
  // A failed probe or a public address leaves the default ip of ServerAddress in place.
  if (const auto local = probe(); local && is_private_ipv4(*local)) address.ip = *local;
  return address;
}

bool port_can_be_opened(const ServerAddress& address) {
  platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return false;
  const int on = 1;
  // Must come before bind, because the option is consulted when the address is bound.
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return false;
  const sockaddr_in target = ipv4(address.ip, address.port);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
    return false;
  }
  // With SO_REUSEADDR a bind can succeed where listening is still refused, so both must work. The
  // descriptor closes on return, which leaves the port for the server to bind.
  return ::listen(fd.get(), 128) == 0;
}

std::string server_properties_text(const ServerAddress& address, std::uint8_t players) {
  return fmt::format(
      "motd=Orvel Host\nserver-ip={}.{}.{}.{}\nserver-port={}\nmax-players={}\n"
      "online-mode=true\nenforce-secure-profile=true\nenable-rcon=false\nenable-query=false\n",
      address.ip[0], address.ip[1], address.ip[2], address.ip[3], address.port, unsigned{players});
}

orvel::expected<void, std::string> write_server_settings_and_start(
    const std::filesystem::path& world_folder, const std::filesystem::path& session_folder,
    const HostOptions& options, const std::string& session_id, const std::filesystem::path& java,
    const std::filesystem::path& jar, const ServerAddress& address, HostSlot& slot,
    const WatchClock& clock) {
  // The game may have opened the world while the files were downloading.
  if (auto open = check_world_not_open(world_folder); !open) return open;
  if (!write_whole(session_folder / "server.properties",
                   server_properties_text(address, options.players))) {
    return fail(kSettingsNotSaved);
  }
  // A Minecraft server exits at startup without this acceptance, so the file has to exist before
  // the process starts.
  if (!write_whole(session_folder / "eula.txt", kEulaText)) return fail(kEulaNotRecorded);
  ServerStart start{.session_id = session_id,
                    .server_folder = session_folder,
                    .world_folder = world_folder,
                    .java = java,
                    .server_jar = jar,
                    .address = address,
                    .options = options};
  return start_server_process(start, slot, clock);
}

orvel::expected<void, std::string> run_host_session(const HostTaskInput& input,
                                                    core::Runtime& runtime, HostSlot& slot,
                                                    const HostTaskServices& services) {
  const ServerAddress address = host_lan_address(input.options.port, services.probe);
  if (!port_can_be_opened(address)) {
    return orvel::make_unexpected(fmt::format(fmt::runtime(kPortTaken), input.options.port));
  }

  const std::filesystem::path sessions = input.ownRoot / "host-sessions";
  // The parent folder is shared by all sessions: it is created when missing and refused when
  // something other than a directory has its name.
  const auto kind = platform::entry_kind(sessions);
  if (!kind) return fail(kFolderUnavailable);
  if (*kind == platform::EntryKind::missing) {
    if (platform::create_directory(sessions)) return fail(kHostFolderNotCreated);
  } else if (*kind != platform::EntryKind::directory) {
    return fail(kFolderUnavailable);
  }
  const std::filesystem::path session_folder = sessions / input.sessionId;
  if (platform::create_directory(session_folder)) return fail(kSessionFolderNotCreated);

  // One flag picks the mods step, the jar's file name and the download routine, which keeps the
  // three consistent.
  const bool fabric = input.fabricLoaderVersion.has_value();
  // The lambda captures locals by reference, so get() must finish before this function may return.
  auto prepared = runtime
                      .spawn_blocking([&] {
                        return prepare_world_and_server_mods(input.worldFolder, input.modpackFolder,
                                                             session_folder / "mods", fabric);
                      })
                      .get();
  // Two layers of result: the outer one is empty when the worker task itself died, the inner one
  // holds either the step's own sentence or the number of skipped mods.
  if (!prepared) return fail(kPreparationDied);
  if (!*prepared) return orvel::make_unexpected(prepared->error());
  if (const std::uint32_t skipped = **prepared; skipped > 0) {
    record_console_line(input.sessionId, fmt::format(fmt::runtime(kSkippedMods), skipped), slot);
  }

  set_host_phase(input.sessionId, kPreparing, std::string(kDownloadingDetail), slot);
  auto client = server_download_client(services.hosts);
  if (!client) return fail(kDownloadNotPrepared);
  const std::filesystem::path jar = session_folder / (fabric ? "fabric-launch.jar" : "server.jar");
  auto provided =
      fabric ? provide_fabric_server_launcher(*client, input.gameVersion,
                                              *input.fabricLoaderVersion, jar, services.hosts)
             : provide_vanilla_server_jar(*client, input.gameVersion, jar, services.hosts);
  if (!provided) return provided;

  set_host_phase(input.sessionId, kPreparing, std::string(kStartingDetail), slot);
  auto ran = runtime
                 .spawn_blocking([&] {
                   return write_server_settings_and_start(
                       input.worldFolder, session_folder, input.options, input.sessionId,
                       input.javaExecutable, jar, address, slot, services.clock);
                 })
                 .get();
  // The outer failure means the worker died; otherwise the server run's own result, success or
  // sentence, is passed on unchanged.
  if (!ran) return fail(kMonitoringDied);
  return *ran;
}

void host_session_task(const HostTaskInput& input, core::Runtime& runtime, HostSlot& slot,
                       const HostTaskServices& services) {
  auto ran = run_host_session(input, runtime, slot, services);
  // Only a failure writes a phase here. After a success the slot stays as the server run left it.
  if (!ran) set_host_phase(input.sessionId, kFailed, std::move(ran).error(), slot);
}

}  // namespace orvel::minecraft_host
