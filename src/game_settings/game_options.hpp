#pragma once
// The eight game settings the launcher shows and edits, and the snapshot both settings commands
// answer with.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json_cursor.hpp"
#include "main/arguments.hpp"

namespace orvel::game_settings {

// Every field optional: absent when unknown, or not to be changed in a patch.
struct GameOptions {
  std::optional<bool> fullscreen = std::nullopt;
  std::optional<bool> vsync = std::nullopt;
  std::optional<std::uint16_t> limit_fps = std::nullopt;
  std::optional<std::uint16_t> render_distance = std::nullopt;
  std::optional<std::uint16_t> fov = std::nullopt;
  std::optional<std::uint16_t> master_volume = std::nullopt;
  std::optional<std::uint16_t> mouse_sensitivity = std::nullopt;
  std::optional<bool> invert_mouse = std::nullopt;
  bool operator==(const GameOptions&) const = default;
};

struct GameSettingsSnapshot {
  GameOptions options;
  std::string revision;  // SHA-256 of the file's bytes in lowercase hexadecimal, or "missing"
  bool has_options_file = false;
  bool compatible = false;  // the game version may be edited
  bool operator==(const GameSettingsSnapshot&) const = default;
};

enum class GameOptionsField {
  fullscreen,
  vsync,
  limit_fps,
  render_distance,
  fov,
  master_volume,
  mouse_sensitivity,
  invert_mouse,
};
// The eight keys exactly; anything else is the unknown-field error.
core::JsonResult<GameOptionsField> match_game_options_field(std::string_view key);

// From a JSON object: no unknown key, none twice; booleans or integers 0 to 65,535, or null.
core::JsonResult<GameOptions> deserialize_game_options(core::JsonCursor& cursor);
// The object, or the array of the eight values in field order.
core::JsonResult<GameOptions> read_game_options_value(core::JsonCursor& cursor);
// The "patch" argument; a reading error rejects the call.
app::ArgResult<GameOptions> extract_game_options_arg(const app::CommandArgs& args,
                                                     std::string_view key = "patch");

// {"options": {eight keys, absent as null}, "revision", "hasOptionsFile", "compatible"}.
std::string encode_game_settings_snapshot(const GameSettingsSnapshot& snapshot);

}  // namespace orvel::game_settings
