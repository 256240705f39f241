#pragma once
// lc_play: the guards and the modpack look-up before a BepInEx game is started, the claim on the
// game's running flag, the reply and the "launch-status" payloads. The start itself, with the
// game's process and its watcher, is handed in by the command layer that registers the command.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "lethal_company/games.hpp"

namespace orvel::app {
class CommandApplication;
}

namespace orvel::lethal_company {

struct PlayResult {
  std::uint32_t pid = 0;
  std::string version_id;
  bool modded = false;
  std::uint64_t installed_packages = 0;
};

// {"pid":…,"versionId":…,"modded":…,"installedPackages":…}
std::string encode_play_result(const PlayResult& result);
// {"instanceId":…,"status":…,"detail":…,"exitCode":… or null}
std::string write_launch_status(std::string_view instance_id, std::string_view status,
                                std::string_view detail, std::optional<std::int32_t> exit_code);

// Owns the game's running flag from a successful claim until it is dropped, on every path.
class RunningFlagClaim {
 public:
  // None when the flag was already set.
  static std::optional<RunningFlagClaim> claim(Game game);
  RunningFlagClaim(RunningFlagClaim&& other) noexcept;
  RunningFlagClaim& operator=(RunningFlagClaim&&) = delete;
  RunningFlagClaim(const RunningFlagClaim&) = delete;
  ~RunningFlagClaim();

 private:
  explicit RunningFlagClaim(Game game) : game_(game) {}
  std::optional<Game> game_;
};

// Starts the game with the chosen modpack's package ids (none: without mods), under the game's
// workspace lock.
using StartBepInExGame = std::function<orvel::expected<PlayResult, std::string>(
    const std::shared_ptr<app::CommandApplication>& app, std::vector<std::string> direct_ids,
    const std::optional<std::string>& profile_id, Game game)>;

// Steps after the lock: the running checks, the modpack and its package ids, then `start`.
orvel::expected<PlayResult, std::string> play_body(
    const std::shared_ptr<app::CommandApplication>& app, Game game,
    const std::optional<std::string>& profile_id, const StartBepInExGame& start);

orvel::expected<void, std::string> install_play_command(app::CommandApplication& app,
                                                        StartBepInExGame start);

}  // namespace orvel::lethal_company
