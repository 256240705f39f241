#pragma once
// The start of a BepInEx game for lc_play: the profile built and bridged into the game folder,
// the game's executable started as a child we wait for (a Windows program through Steam's
// compatibility tool, Proton), and the watcher that reports the run, undoes the bridge and gives
// the running flag back when the game exits.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.hpp"
#include "lethal_company/bepinex_bridge.hpp"
#include "lethal_company/games.hpp"
#include "lethal_company/play_command.hpp"
#include "platform/process.hpp"

namespace orvel::app {
class CommandApplication;
}

namespace orvel::lethal_company_commands {

// The compatibility tool to start Windows programs with: the setting when one is set, else the
// newest "steamapps/common/Proton*/proton" of the Steam libraries (by version).
void set_proton_program(std::optional<std::filesystem::path> program);
std::optional<std::filesystem::path> find_proton();

// "Z:" and the path with "\" separators: how a program under Wine names a file of ours.
std::string wine_path(const std::filesystem::path& path);

// The program starts as a Windows executable ("MZ" at its start).
bool is_windows_program(const std::filesystem::path& path);

struct BepInExGameWatch {
  platform::Child child;
  std::shared_ptr<app::CommandApplication> app;
  std::optional<std::vector<lethal_company::BridgeFile>> bridge;
  lethal_company::Game game;
  lethal_company::RunningFlagClaim claim;
  bool modded = false;
};

orvel::expected<lethal_company::PlayResult, std::string> start_bepinex_game(
    const std::shared_ptr<app::CommandApplication>& app, std::vector<std::string> direct_ids,
    const std::optional<std::string>& profile_id, lethal_company::Game game);

// Reports "running", waits for the game, undoes the bridge, clears the flag, reports "exited" or
// "failed", in that order.
void watch_bepinex_game(BepInExGameWatch watch);

orvel::expected<void, std::string> install_lethal_company_commands(app::CommandApplication& app);

}  // namespace orvel::lethal_company_commands
