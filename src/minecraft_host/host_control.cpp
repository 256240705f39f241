/*
 * Decides whether a server may run beside the running client of a modpack, and starts it. A start
 * passes its checks, claims the shared slot under its lock and hands the long work to a detached
 * task. The overview applies some of the same rules without changing the slot, so the interface
 * can show beforehand what stands in the way. Both find the running client through the registry
 * and the session through the slot that HostControl points to.
 */
#include "minecraft_host/host_control.hpp"

#include <algorithm>

#include "core/crypto/random.hpp"
#include "core/json/json_writer.hpp"
#include "core/text/text.hpp"
#include "main/guards.hpp"
#include "main/memory_budget.hpp"
#include "minecraft_host/world_checks.hpp"
#include "minecraft_launch/launch_guards.hpp"
#include "modpacks/store.hpp"
#include "platform/opener.hpp"

namespace orvel::minecraft_host {
namespace {

using Failure = orvel::unexpected<std::string>;

Failure fail(std::string_view sentence) {
  return orvel::make_unexpected(std::string(sentence));
}

// The comparison keeps the unsigned subtraction from wrapping: a budget of 14 with a client of 6
// leaves 8, and with a client of 16 leaves 0.
std::uint32_t memory_left_for_server(std::uint8_t client_memory_gb) {
  const std::uint32_t budget = app::memory_budget_gb();
  return budget > client_memory_gb ? budget - client_memory_gb : 0;
}

// Accepts the same loaders as the branch in start_host_session. The two must stay in step, or the
// overview would offer a modpack that the start refuses.
bool is_hostable_loader(std::string_view loader) {
  const std::string lower = core::ascii_lowercase(loader);
  return lower == "vanilla" || lower == "fabric";
}

}  // namespace

// A budget of 24 next to a client of 4 leaves 20, which the fixed maximum lowers to 16.
std::uint32_t server_memory_ceiling(std::uint8_t client_memory_gb) {
  return std::min(memory_left_for_server(client_memory_gb), kMaxServerMemoryGb);
}

// Explicit ranges keep the answer independent of the locale. "1.21.4-pre1" passes, while "1.21 4"
// fails at the space.
bool is_hostable_game_version(std::string_view version) {
  if (version.empty() || version.size() > 64) return false;
  return std::all_of(version.begin(), version.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
  });
}

// The order of the checks decides which sentence is returned when several things are wrong:
// without a running client the answer is kStartModpackFirst, even if the EULA is not accepted
// either. The slot is claimed after the last check, so a refused start leaves the earlier session
// and its console as they were.
orvel::expected<HostSession, std::string> start_host_session(
    const app::DataRoots& roots, std::string_view id, const HostOptions& options,
    core::Runtime& runtime, std::shared_ptr<void> keep_alive,
    std::shared_ptr<const HostControl> control) {
  // Held to the end of the command on every path; the host task runs without it, under the
  // launch feature's guard of a hosted modpack's files.
  auto permit = app::try_modpack_change();
  if (!permit) return orvel::make_unexpected(std::move(permit).error());
  if (app::update_installing().load()) return fail(app::kUpdateInstalling);

  auto modpack = modpacks::load_modpack(roots.local, roots.existing, id);
  if (!modpack) return orvel::make_unexpected(std::move(modpack).error());
  // The running client supplies more than permission: its memory sets the ceiling, its version id
  // yields the Fabric loader version, and its Java is passed on to the server.
  const auto client = minecraft_launch::running_launch_of_pack(id, *control->registry);
  if (!client) return fail(kStartModpackFirst);
  const std::uint32_t ceiling = server_memory_ceiling(client->memory_gb);

  if (!options.acceptedEula) return fail(kAcceptEula);
  if (options.port < 1024 || options.players < 2 || options.players > 100) {
    return fail(kBadPortOrPlayers);
  }
  // With a budget of 10 and a client of 6 the ceiling is 4, so 2 to 4 pass. A ceiling below 2
  // leaves no acceptable value.
  if (options.memory < 2 || options.memory > ceiling) return fail(kNotEnoughRam);

  auto world = validate_host_world(modpack->folder, options.world);
  if (!world) return orvel::make_unexpected(std::move(world).error());
  if (auto open = check_world_not_open(*world); !open) {
    return orvel::make_unexpected(std::move(open).error());
  }

  const std::string loader = core::ascii_lowercase(modpack->summary.loader);
  const std::string& game_version = modpack->summary.game_version;
  std::optional<std::string> fabric_loader;
  if (loader == "fabric") {
    // Taken from the client that is running now, so that the server uses the same loader version.
    // A vanilla modpack leaves the value empty.
    fabric_loader = client_fabric_loader_version(client->version_id, game_version);
    if (!fabric_loader) return fail(kFabricNotMatched);
  } else if (loader != "vanilla") {
    return fail(kUnsupportedLoader);
  }
  if (!is_hostable_game_version(game_version)) return fail(kVersionNotHostable);

  auto session_id = core::uuid_v4();
  if (!session_id) return fail(kHostUnavailable);
  HostSession session{.packId = std::string(id),
                      .sessionId = *session_id,
                      .world = options.world,
                      .phase = std::string(kPreparing),
                      .detail = std::string(kCheckingDetail),
                      .address = std::nullopt,
                      .canStop = false,
                      .lines = {}};
  {
    std::shared_ptr<CommandChannel> replaced;  // released after the slot's lock
    auto state = control->slot->guarded().lock();
    if (!state) return fail(kHostUnavailable);
    // The test and the claim happen under one lock, so two starts at the same time cannot both
    // find the slot free. A stopped or failed session does not block and is replaced.
    if ((*state)->session && is_live_phase((*state)->session->phase)) {
      return fail(kAnotherSessionActive);
    }
    (*state)->session = session;
    (*state)->console.clear();
    // The old channel must leave the slot with its session, otherwise request_host_stop would send
    // "stop" to the earlier server. While the channel is empty, a stop request for the new session
    // gets kWaitForDownload.
    replaced = std::move((*state)->channel);
    (*state)->ready = false;
  }

  HostTaskInput input{.sessionId = *session_id,
                      .ownRoot = roots.local,
                      .modpackFolder = modpack->folder,
                      .worldFolder = std::move(*world),
                      .gameVersion = game_version,
                      .javaExecutable = client->java,
                      .options = options,
                      .fabricLoaderVersion = std::move(fabric_loader)};
  // The task outlives this call. It shares ownership of `control`, which keeps the services it is
  // given valid, but holds the runtime by reference and the slot by plain pointer, so both must
  // live until the task ends.
  runtime.spawn_detached([input = std::move(input), &runtime, slot = control->slot, control,
                          keep_alive = std::move(keep_alive)] {
    host_session_task(input, runtime, *slot, control->task);
  });
  // This is the session as it was claimed; the task may already have moved the slot's copy on.
  return session;
}

std::string host_overview_json(const HostOverview& overview) {
  std::string out = "{\"worlds\":";
  core::write_string_list_json(out, overview.worlds);
  out += ",\"maxRam\":";
  out += std::to_string(overview.maxRam);
  out += ",\"reason\":";
  core::append_optional_json_string(out, overview.reason);
  out += ",\"current\":";
  out += overview.current ? host_session_json(*overview.current) : std::string("null");
  out += '}';
  return out;
}

// `current` is whatever session the slot holds, even one of another modpack. An obstacle to
// hosting is reported in `reason` and is not an error, so the worlds are still listed.
orvel::expected<HostOverview, std::string> host_overview(const app::DataRoots& roots,
                                                         std::string_view id,
                                                         const HostControl& control) {
  auto modpack = modpacks::load_modpack(roots.local, roots.existing, id);
  if (!modpack) return orvel::make_unexpected(std::move(modpack).error());
  HostOverview overview;
  auto current = copy_host_session(*control.slot);
  if (!current) return fail(kHostUnavailable);
  overview.current = std::move(*current);
  const auto client = minecraft_launch::running_launch_of_pack(id, *control.registry);

  // Only the first obstacle is reported. The loader comes before the missing client, because
  // starting the modpack would not help there.
  if (!is_hostable_loader(modpack->summary.loader)) {
    overview.reason = std::string(kUnsupportedLoader);
  } else if (!client) {
    // The limit of 2 matches the smallest server memory that start_host_session accepts.
    overview.reason = std::string(kStartModpackFirst);
  } else if (memory_left_for_server(client->memory_gb) < 2) {
    overview.reason = std::string(kNoRamForBoth);
  }
  auto worlds = list_host_worlds(modpack->folder);
  if (!worlds) return orvel::make_unexpected(std::move(worlds).error());
  overview.worlds = std::move(*worlds);
  overview.maxRam = client ? server_memory_ceiling(client->memory_gb) : 0;
  return overview;
}

orvel::expected<void, std::string> open_host_eula(const HostControl& control) {
  // A result that tests true means the opening failed.
  if (platform::open_with_default_handler(control.eula_url)) return fail(kEulaNotOpened);
  return {};
}

}  // namespace orvel::minecraft_host
