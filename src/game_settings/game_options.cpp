/*
 * Translates the game settings between JSON and GameOptions, in both directions. Incoming patches
 * go through read_record, driven by the kFields table, and arrive as optionals in which an empty
 * one means "leave alone". Outgoing snapshots are built key by key, with null for an empty
 * optional. Only the JSON type and the 16-bit width are settled here; the range of each setting is
 * checked when a patch is saved, so a fov of 200 is read without error and refused later.
 */
#include "game_settings/game_options.hpp"

#include <nlohmann/json.hpp>

#include "core/json/json_record.hpp"
#include "core/json/json_writer.hpp"

namespace orvel::game_settings {
namespace {

// Optional, not defaulted: a missing key or null leaves the setting as it is, but the array form
// must carry all eight values (null for the ones left alone).
constexpr core::JsonField<GameOptions> kFields[] = {
    core::json_field<&GameOptions::fullscreen>("fullscreen", core::JsonPresence::optional),
    core::json_field<&GameOptions::vsync>("vsync", core::JsonPresence::optional),
    core::json_field<&GameOptions::limit_fps>("limitFps", core::JsonPresence::optional),
    core::json_field<&GameOptions::render_distance>("renderDistance", core::JsonPresence::optional),
    core::json_field<&GameOptions::fov>("fov", core::JsonPresence::optional),
    core::json_field<&GameOptions::master_volume>("masterVolume", core::JsonPresence::optional),
    core::json_field<&GameOptions::mouse_sensitivity>("mouseSensitivity",
                                                      core::JsonPresence::optional),
    core::json_field<&GameOptions::invert_mouse>("invertMouse", core::JsonPresence::optional),
};

// Handed to read_record by both readers, so the object-only form and the array-capable form
// describe the expected type alike.
constexpr std::string_view kExpecting = "struct GameOptions";

// Writes an explicit null instead of leaving the key out, so the receiver finds the same set of
// keys in each answer.
template <class T>
nlohmann::ordered_json optional_json(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

// The position in kNames is cast straight to GameOptionsField, so both must keep the same order:
// "fov" stands at index 4 and becomes GameOptionsField::fov. The comparison is exact, so
// "limitfps" is an unknown field. The names are also spelled out in kFields and in the encoder,
// and a renamed key has to change in all three.
core::JsonResult<GameOptionsField> match_game_options_field(std::string_view key) {
  static constexpr std::string_view kNames[] = {"fullscreen",       "vsync",      "limitFps",
                                                "renderDistance",   "fov",        "masterVolume",
                                                "mouseSensitivity", "invertMouse"};
  for (std::size_t i = 0; i < std::size(kNames); ++i) {
    if (kNames[i] == key) return static_cast<GameOptionsField>(i);
  }
  return orvel::make_unexpected(core::json_unknown_field(
      key, std::vector<std::string_view>(std::begin(kNames), std::end(kNames))));
}

// Refuses the array form, unlike read_game_options_value. The options start out empty, so a key
// that is not in the object stays empty and the patch does not touch that setting.
core::JsonResult<GameOptions> deserialize_game_options(core::JsonCursor& cursor) {
  GameOptions options;
  ORVEL_JSON_TRY(core::read_record(cursor,
                                   {.expecting = kExpecting,
                                    .fields = kFields,
                                    .array_form = false,
                                    .reject_unknown_keys = true},
                                   options));
  return options;
}

core::JsonResult<GameOptions> read_game_options_value(core::JsonCursor& cursor) {
  GameOptions options;
  ORVEL_JSON_TRY(core::read_record(
      cursor, {.expecting = kExpecting, .fields = kFields, .reject_unknown_keys = true}, options));
  return options;
}

app::ArgResult<GameOptions> extract_game_options_arg(const app::CommandArgs& args,
                                                     std::string_view key) {
  return app::extract_arg_with<GameOptions>(args, key, read_game_options_value);
}

// The option keys are spelled as in kFields, so the "options" object of an answer can be read back
// as a patch, its nulls meaning no change. ordered_json keeps the keys in the order they are
// inserted here.
std::string encode_game_settings_snapshot(const GameSettingsSnapshot& snapshot) {
  const GameOptions& o = snapshot.options;
  nlohmann::ordered_json options = nlohmann::ordered_json::object();
  options["fullscreen"] = optional_json(o.fullscreen);
  options["vsync"] = optional_json(o.vsync);
  options["limitFps"] = optional_json(o.limit_fps);
  options["renderDistance"] = optional_json(o.render_distance);
  options["fov"] = optional_json(o.fov);
  options["masterVolume"] = optional_json(o.master_volume);
  options["mouseSensitivity"] = optional_json(o.mouse_sensitivity);
  options["invertMouse"] = optional_json(o.invert_mouse);
  nlohmann::ordered_json document = nlohmann::ordered_json::object();
  document["options"] = std::move(options);
  document["revision"] = snapshot.revision;
  document["hasOptionsFile"] = snapshot.has_options_file;
  document["compatible"] = snapshot.compatible;
  return core::dump_json_compact(document);
}

}  // namespace orvel::game_settings
