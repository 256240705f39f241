#pragma once
// Where Steam has installed a game: the app manifest and executable looked for in each Steam
// library, afresh on every call.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lethal_company/games.hpp"

namespace orvel::lethal_company {

inline constexpr std::size_t kAppManifestByteCap = 2 * 1024 * 1024;

struct GameInstall {
  bool installed = false;
  std::string app_id{};
  std::optional<std::string> install_dir{};
  std::optional<std::string> executable_path{};
  std::optional<std::string> build_id{};
  // The game folder as the file system names it (the text above may hold U+FFFD); not written.
  std::filesystem::path install_path{};
  bool operator==(const GameInstall&) const = default;
};

void write_game_install_json(std::string& out, const GameInstall& install);

// The value of the first line of `text` whose second quote-separated part is exactly `key`: the
// fourth part. Brace nesting is not looked at.
std::optional<std::string> vdf_value(std::string_view text, std::string_view key);

// A folder name from a manifest that stays one plain step inside "common".
bool is_usable_install_folder(std::string_view name);

// Walks `libraries` in their order; the first with both the manifest and the executable answers.
GameInstall detect_steam_install(const BepInExGame& row,
                                 const std::vector<std::filesystem::path>& libraries);
// The same over the machine's Steam libraries, in path order.
GameInstall detect_steam_install(const BepInExGame& row);
std::optional<std::filesystem::path> steam_install_dir(const BepInExGame& row);

}  // namespace orvel::lethal_company
