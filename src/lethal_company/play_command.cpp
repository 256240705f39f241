/*
 * Answers lc_play and builds the JSON for its reply and for launch statuses. The handler reads the
 * arguments, takes the chosen game's workspace lock and runs play_body, which checks that the game
 * is not running, turns the modpack into package ids and hands them to `start`. Errors travel back
 * as sentences and reject the command. play_body does not take a RunningFlagClaim itself.
 */
#include "lethal_company/play_command.hpp"

#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "core/json/json_writer.hpp"
#include "lethal_company/arguments.hpp"
#include "lethal_company/install_command.hpp"
#include "lethal_company/library.hpp"
#include "main/command_application.hpp"
#include "main/command_table.hpp"
#include "platform/process_list.hpp"

namespace orvel::lethal_company {
namespace {

using app::CommandContext;
using app::CommandResult;
using app::CommandValue;

orvel::expected<bool, std::error_code> game_process_running(const BepInExGame& row) {
  const std::string names[] = {std::string(row.executable)};
#ifdef ORVEL_TEST_HOOKS
  // Tests point the check at a process table of their own (one that cannot be listed, say).
  if (const char* proc = std::getenv("ORVEL_TEST_PROC_ROOT"); proc && *proc) {
    return platform::any_process_running_in(proc, names);
  }
#endif
  return platform::any_process_running(names);
}

}  // namespace

// Braces that belong to the JSON are doubled for fmt, and the version id goes through the JSON
// writer so its characters are escaped. With pid 41, version "73", modded and 5 packages the reply
// is {"pid":41,"versionId":"73","modded":true,"installedPackages":5}.
std::string encode_play_result(const PlayResult& result) {
  std::string out = fmt::format("{{\"pid\":{},\"versionId\":", result.pid);
  core::append_json_string(out, result.version_id);
  out += fmt::format(",\"modded\":{},\"installedPackages\":{}}}", result.modded ? "true" : "false",
                     result.installed_packages);
  return out;
}

std::string write_launch_status(std::string_view instance_id, std::string_view status,
                                std::string_view detail, std::optional<std::int32_t> exit_code) {
  std::string out = "{\"instanceId\":";
  core::append_json_string(out, instance_id);
  out += ",\"status\":";
  core::append_json_string(out, status);
  out += ",\"detail\":";
  core::append_json_string(out, detail);
  out += ",\"exitCode\":";
  out += exit_code ? std::to_string(*exit_code) : "null";
  out += '}';
  return out;
}

std::optional<RunningFlagClaim> RunningFlagClaim::claim(Game game) {
  bool expected = false;
  // Test and set happen in one atomic step, so of two threads claiming at once one gets the claim
  // and the other none.
  if (!game_running_flag(game).compare_exchange_strong(expected, true)) return std::nullopt;
  return RunningFlagClaim(game);
}

// The source must be emptied, since its destructor still runs. claim() relies on this too: its
// temporary is moved into the returned optional, and a temporary still holding the game would
// clear the flag at once.
RunningFlagClaim::RunningFlagClaim(RunningFlagClaim&& other) noexcept
    : game_(std::exchange(other.game_, std::nullopt)) {}

RunningFlagClaim::~RunningFlagClaim() {
  if (game_) game_running_flag(*game_).store(false);
}

orvel::expected<PlayResult, std::string> play_body(
    const std::shared_ptr<app::CommandApplication>& app, Game game,
    const std::optional<std::string>& profile_id, const StartBepInExGame& start) {
  const BepInExGame& row = game_row(game);
  if (auto idle = ensure_game_idle(game); !idle) return orvel::make_unexpected(idle.error());
  auto running = game_process_running(row);
  // A process list that cannot be read stops the start: `!running` means the check failed, while
  // `*running` below is its answer.
  if (!running) return orvel::fail(std::string("Could not check running games."));
  if (*running) {
    return orvel::fail(
        fmt::format("{} is already running. Close it before starting another modpack.", row.title));
  }
  auto workspace = game_workspace_dir(game);
  if (!workspace) return orvel::make_unexpected(std::move(workspace).error());
  std::vector<std::string> ids;
  // Without a profile id the list stays empty and the library is not read; `start` takes that as a
  // start without mods.
  if (profile_id) {
    if (auto made = ensure_plain_directory(*workspace / "profiles"); !made) {
      return orvel::make_unexpected(made.error());
    }
    auto library = read_library(*workspace);
    if (!library) return orvel::make_unexpected(std::move(library).error());
    auto pack = find_pack(*library, *profile_id);
    if (!pack) return orvel::make_unexpected(std::move(pack).error());
    ids = package_version_ids((*pack)->selections);
  }
  return start(app, std::move(ids), profile_id, game);
}

orvel::expected<void, std::string> install_play_command(app::CommandApplication& app,
                                                        StartBepInExGame start) {
  return app.commands().register_async(
      "lc_play", [start = std::move(start)](CommandContext& ctx) -> CommandResult {
        auto handle = app::extract_app_arg(ctx);
        auto profile_id = app::extract_optional_string_arg(ctx, "profileId");
        if (!profile_id) return app::reject_wrapped(profile_id.error());
        auto game = extract_game_arg(ctx);
        if (!game) return app::reject_wrapped(game.error());
        const Game g = game->value_or(Game::lethal_company);
        // The inner lambda bounds the lock: the guard lives until play_body, including `start`,
        // has returned, and is released before the reply is encoded.
        auto played = [&] {
          core::FifoLock::Guard held = game_workspace_lock(g).lock();
          return play_body(handle, g, *profile_id, start);
        }();
        if (!played) return app::reject(played.error());
        return CommandValue::json(encode_play_result(*played));
      });
}

}  // namespace orvel::lethal_company
