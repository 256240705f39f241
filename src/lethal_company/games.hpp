#pragma once
// The four BepInEx games the launcher manages mods for, and what it keeps per game for the life
// of the process: a workspace lock, a running flag.
#include <array>
#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "core/runtime/fifo_lock.hpp"

namespace orvel::app {
class CommandApplication;
class Window;
}  // namespace orvel::app

namespace orvel::lethal_company {

// The `game` argument; the value is the table index.
enum class Game : std::size_t { lethal_company = 0, repo = 1, peak = 2, content_warning = 3 };
inline constexpr std::size_t kGameCount = 4;

// The `folder` argument of lc_open.
enum class Folder { game, packs };

struct BepInExGame {
  std::string_view steam_app_id;
  std::string_view install_folder;
  std::string_view executable;
  std::string_view community_key;
  std::string_view profiles_key;
  std::string_view instance_key;
  std::string_view title;
  std::string_view bepinex_package;
  std::string_view bepinex_folder;
};

const BepInExGame& game_row(Game game);
// The exact argument text: "lethal-company", "repo", "peak", "content-warning". Also the name
// of the game's workspace folder.
std::string_view game_key(Game game);
std::optional<Game> game_from_key(std::string_view key);
constexpr std::size_t game_index(Game game) {
  return static_cast<std::size_t>(game);
}

// Every workspace command of one game holds this for its whole work; other games never wait.
core::FifoLock& game_workspace_lock(Game game);

// Set while a game the launcher started is starting or running.
std::atomic<bool>& game_running_flag(Game game);
// The flag of the game with exactly this Steam app id; false for any other text.
bool is_game_running(std::string_view steam_app_id);
// "Close {title} before changing its modpacks." while the game runs.
orvel::expected<void, std::string> ensure_game_idle(Game game);

inline constexpr std::string_view kMainWindowLabel = "preview";

// Keeps the main window open while a game the launcher started runs, so the launcher is there
// to take its loader files out of the game folder when the game exits. Emits one
// "orvel-{prefix}-close-blocked" event, for the first running game in table order. The caller
// calls this for close requests only.
bool guard_bepinex_game_on_window_close(app::CommandApplication& app, const app::Window& window);

}  // namespace orvel::lethal_company
