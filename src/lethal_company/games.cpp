/*
 * Holds one row of fixed data per supported game and, in parallel arrays, its key, event prefix,
 * workspace lock and running flag. The Game enum value is the index into all of them, so adding or
 * moving a game means changing the enum and every array in the same order. The flags are only read
 * here; callers set them through the reference that game_running_flag hands out.
 */
#include "lethal_company/games.hpp"

#include <fmt/format.h>

#include "core/json/json_writer.hpp"
#include "main/command_application.hpp"

namespace orvel::lethal_company {
namespace {

constexpr std::array<BepInExGame, kGameCount> kGames = {{
    {"1966720", "Lethal Company", "Lethal Company.exe", "lethal-company", "lethal-company",
     "lethal-company", "Lethal Company", "BepInEx-BepInExPack", "BepInExPack"},
    {"3241660", "REPO", "REPO.exe", "repo", "repo", "repo", "R.E.P.O.", "BepInEx-BepInExPack",
     "BepInExPack"},
    {"3527290", "PEAK", "PEAK.exe", "peak", "peak", "peak", "PEAK", "BepInEx-BepInExPack_PEAK",
     "BepInExPack_PEAK"},
    {"2881650", "Content Warning", "Content Warning.exe", "content-warning", "content-warning",
     "content-warning", "Content Warning", "BepInEx-BepInExPack", "BepInExPack"},
}};

constexpr std::array<std::string_view, kGameCount> kKeys = {"lethal-company", "repo", "peak",
                                                            "content-warning"};
constexpr std::array<std::string_view, kGameCount> kClosePrefixes = {"lc", "repo", "peak", "cw"};

// Function-local statics are built on first use and then shared, so each caller for a game gets
// the same lock object.
std::array<core::FifoLock, kGameCount>& workspace_locks() {
  static std::array<core::FifoLock, kGameCount> locks;
  return locks;
}

std::array<std::atomic<bool>, kGameCount>& running_flags() {
  static std::array<std::atomic<bool>, kGameCount> flags{};
  return flags;
}

}  // namespace

const BepInExGame& game_row(Game game) {
  return kGames[game_index(game)];
}

std::string_view game_key(Game game) {
  return kKeys[game_index(game)];
}

std::optional<Game> game_from_key(std::string_view key) {
  for (std::size_t i = 0; i < kGameCount; ++i) {
    if (kKeys[i] == key) return static_cast<Game>(i);
  }
  return std::nullopt;
}

core::FifoLock& game_workspace_lock(Game game) {
  return workspace_locks()[game_index(game)];
}

std::atomic<bool>& game_running_flag(Game game) {
  return running_flags()[game_index(game)];
}

bool is_game_running(std::string_view steam_app_id) {
  // The ids in kGames are all seven characters long, so any other length is turned away early. A
  // game with a longer or shorter id would need this check changed too.
  if (steam_app_id.size() != 7) return false;
  for (std::size_t i = 0; i < kGameCount; ++i) {
    if (kGames[i].steam_app_id == steam_app_id) return running_flags()[i].load();
  }
  return false;
}

orvel::expected<void, std::string> ensure_game_idle(Game game) {
  if (game_running_flag(game).load()) {
    return orvel::make_unexpected(
        fmt::format("Close {} before changing its modpacks.", game_row(game).title));
  }
  return {};
}

bool guard_bepinex_game_on_window_close(app::CommandApplication& app, const app::Window& window) {
  if (window.label() != kMainWindowLabel) return false;
  for (std::size_t i = 0; i < kGameCount; ++i) {
    // The loop returns at the first set flag: with both repo and peak running, only the repo event
    // goes out.
    if (!running_flags()[i].load()) continue;
    std::string payload;
    core::append_json_string(
        payload,
        fmt::format("Close {} first so Orvel can clean up its BepInEx files.", kGames[i].title));
    try {
      app.events().emit(fmt::format("orvel-{}-close-blocked", kClosePrefixes[i]), payload);
    } catch (...) {
      // The window stays open whether or not the page heard why.
    }
    return true;
  }
  return false;
}

}  // namespace orvel::lethal_company
