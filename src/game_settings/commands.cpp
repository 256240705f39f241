/*
 * Answers the front end's requests to read a modpack's game settings, save them, and read a game
 * log. Each handler checks its arguments and the window's data roots, runs the matching work
 * function on a blocking thread, waits for it and encodes the result as JSON. The work functions
 * take plain values and no command context; each loads the modpack by its id first and passes
 * errors on as text. Registration ties the handlers to their command names.
 */
#include "game_settings/commands.hpp"

#include "game_settings/options_file.hpp"
#include "main/guards.hpp"
#include "modpacks/store.hpp"

namespace orvel::game_settings {
namespace {

// Arguments are checked one after another, and the first bad one decides the error the caller
// sees.
app::CommandResult minecraft_game_settings(app::CommandContext& ctx) {
  auto window = app::extract_window_arg(ctx);
  if (!window) return app::reject(window.error());
  auto id = app::extract_string_arg(ctx, "id");
  if (!id) return app::reject(id.error());
  auto roots = app::trusted_window_data_roots(**window);
  if (!roots) return app::reject(roots.error());

  auto snapshot =
      ctx.runtime()
          .spawn_blocking([roots = *roots, id = *id] { return game_settings_work(roots, id); })
          .get();
  // Two layers can fail. An empty outer result means the task itself gave nothing, and a fixed
  // text is sent; an inner error comes from the work and is passed on in its own words.
  if (!snapshot) return app::reject(kSettingsUnreadable);
  if (!*snapshot) return app::reject(snapshot->error());
  return app::CommandValue::json(encode_game_settings_snapshot(**snapshot));
}

app::CommandResult save_minecraft_game_settings(app::CommandContext& ctx) {
  auto window = app::extract_window_arg(ctx);
  if (!window) return app::reject(window.error());
  auto id = app::extract_string_arg(ctx, "id");
  if (!id) return app::reject(id.error());
  auto revision = app::extract_string_arg(ctx, "revision");
  if (!revision) return app::reject(revision.error());
  auto patch = extract_game_options_arg(ctx);
  if (!patch) return app::reject(patch.error());
  auto roots = app::trusted_window_data_roots(**window);
  if (!roots) return app::reject(roots.error());
  // Taken after all the arguments passed, so a malformed request does not occupy it. As a local it
  // lives until the handler returns, and because of the wait below that covers the whole save.
  auto permit = app::try_modpack_change();
  if (!permit) return app::reject(permit.error());

  auto snapshot =
      ctx.runtime()
          .spawn_blocking([roots = *roots, id = *id, revision = *revision, patch = *patch] {
            return save_game_settings_work(roots, id, revision, patch);
          })
          .get();
  if (!snapshot) return app::reject(kSettingsNotSaved);
  // On success the reply is the snapshot that the save returned, in the same form as the read
  // command gives.
  if (!*snapshot) return app::reject(snapshot->error());
  return app::CommandValue::json(encode_game_settings_snapshot(**snapshot));
}

app::CommandResult minecraft_game_log(app::CommandContext& ctx) {
  auto window = app::extract_window_arg(ctx);
  if (!window) return app::reject(window.error());
  auto id = app::extract_string_arg(ctx, "id");
  if (!id) return app::reject(id.error());
  auto kind = extract_log_kind_arg(ctx);
  if (!kind) return app::reject(kind.error());
  auto roots = app::trusted_window_data_roots(**window);
  if (!roots) return app::reject(roots.error());

  auto excerpt = ctx.runtime()
                     .spawn_blocking([roots = *roots, id = *id, kind = *kind] {
                       return game_log_work(roots, id, kind);
                     })
                     .get();
  if (!excerpt) return app::reject(kLogUnreadable);
  if (!*excerpt) return app::reject(excerpt->error());
  // The third layer is no failure: the work succeeded but had no excerpt to give, and the caller
  // gets null instead of an error.
  if (!**excerpt) return app::CommandValue::null();
  return app::CommandValue::json(encode_game_log_excerpt(***excerpt));
}

}  // namespace

// Loads the modpack, reads its options file and parses the bytes. The parser is also told whether
// this game version can be edited.
orvel::expected<GameSettingsSnapshot, std::string> game_settings_work(const app::DataRoots& roots,
                                                                      std::string_view id) {
  auto modpack = modpacks::load_modpack(roots.local, roots.existing, id);
  if (!modpack) return orvel::make_unexpected(std::move(modpack).error());
  auto bytes = read_options_file(modpack->folder / kOptionsFileName);
  if (!bytes) return orvel::make_unexpected(std::move(bytes).error());
  // Reading is offered for every version; only saving is limited.
  return parse_game_settings(*bytes, options_editing_supported(modpack->summary.game_version));
}

orvel::expected<GameSettingsSnapshot, std::string> save_game_settings_work(
    const app::DataRoots& roots, std::string_view id, std::string_view revision,
    const GameOptions& patch) {
  auto modpack = modpacks::load_modpack(roots.local, roots.existing, id);
  if (!modpack) return orvel::make_unexpected(std::move(modpack).error());
  // Checked again here and not left to the flag in an earlier snapshot, so a save request for an
  // unsupported version is refused before the options file is touched.
  if (!options_editing_supported(modpack->summary.game_version)) {
    return orvel::make_unexpected(std::string(kEditingUnsupported));
  }
  return save_game_settings(modpack->folder, revision, patch);
}

// An error means that the modpack or its log could not be read; an empty optional inside a success
// is passed through for the handler to turn into null.
orvel::expected<std::optional<GameLogExcerpt>, std::string> game_log_work(
    const app::DataRoots& roots, std::string_view id, LogKind kind) {
  auto modpack = modpacks::load_modpack(roots.local, roots.existing, id);
  if (!modpack) return orvel::make_unexpected(std::move(modpack).error());
  return read_game_log(modpack->folder, kind);
}

orvel::expected<void, std::string> register_game_settings_commands(app::CommandTable& table) {
  // The list needs one common pair type, so a new handler must have the same signature as the
  // others.
  for (auto [name, handler] : {
           std::pair{"minecraft_game_settings", &minecraft_game_settings},
           std::pair{"save_minecraft_game_settings", &save_minecraft_game_settings},
           std::pair{"minecraft_game_log", &minecraft_game_log},
       }) {
    // Stops at the first name the table refuses and returns that error; commands registered before
    // it are not taken out again here.
    if (auto registered = table.register_async(name, handler); !registered) return registered;
  }
  return {};
}

}  // namespace orvel::game_settings
