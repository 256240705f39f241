#pragma once
// The options-editor and game-log commands: minecraft_game_settings, save_minecraft_game_settings
// and minecraft_game_log. Each checks its caller, resolves the modpack and runs its file work on
// the blocking pool.
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "game_settings/game_log.hpp"
#include "game_settings/game_options.hpp"
#include "main/command_table.hpp"
#include "main/data_roots.hpp"

namespace orvel::game_settings {

orvel::expected<GameSettingsSnapshot, std::string> game_settings_work(const app::DataRoots& roots,
                                                                      std::string_view id);
// The caller holds modpack_change_lock.
orvel::expected<GameSettingsSnapshot, std::string> save_game_settings_work(
    const app::DataRoots& roots, std::string_view id, std::string_view revision,
    const GameOptions& patch);
orvel::expected<std::optional<GameLogExcerpt>, std::string> game_log_work(
    const app::DataRoots& roots, std::string_view id, LogKind kind);

orvel::expected<void, std::string> register_game_settings_commands(app::CommandTable& table);

}  // namespace orvel::game_settings
