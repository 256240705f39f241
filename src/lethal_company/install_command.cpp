/*
 * Handles one command that adds, re-versions or removes a mod in a pack. The handler checks its
 * arguments, takes the game's workspace lock and runs change_pack_mod, which loads the library,
 * edits the pack in memory, has the profile built from the new selections and saves last. Any
 * earlier error leaves library.json as it was, because the edit touches only the loaded copy.
 */
#include "lethal_company/install_command.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "lethal_company/arguments.hpp"
#include "lethal_company/catalog_commands.hpp"
#include "lethal_company/profile_build.hpp"
#include "main/command_application.hpp"
#include "main/command_table.hpp"

namespace orvel::lethal_company {
namespace {

using app::CommandContext;
using app::CommandResult;
using app::CommandValue;

constexpr std::string_view kNotInstalled = "This mod is not installed in the selected modpack.";
constexpr std::string_view kVersionUnavailable = "This mod version is unavailable.";
// The number in this text is written out by hand, so it has to change together with
// kMaxPackSelections.
constexpr std::string_view kAtLimit = "This modpack is at its 100-mod limit.";

CommandResult lc_install(CommandContext& ctx) {
  (void)app::extract_app_arg(ctx);
  auto profile_id = app::extract_string_arg(ctx, "profileId");
  if (!profile_id) return app::reject_wrapped(profile_id.error());
  auto full_name = app::extract_string_arg(ctx, "fullName");
  if (!full_name) return app::reject_wrapped(full_name.error());
  auto version = app::extract_optional_string_arg(ctx, "version");
  if (!version) return app::reject_wrapped(version.error());
  auto game = extract_game_arg(ctx);
  if (!game) return app::reject_wrapped(game.error());
  // A call that leaves out the game works on Lethal Company.
  const Game g = game->value_or(Game::lethal_company);
  // The guard lives only inside this lambda, so the lock covers the whole read, change and write
  // but is released before the reply is made.
  auto changed = [&] {
    core::FifoLock::Guard held = game_workspace_lock(g).lock();
    return change_pack_mod(g, *profile_id, *full_name, *version);
  }();
  if (!changed) return app::reject(changed.error());
  return CommandValue::null();
}

}  // namespace

std::vector<std::string> package_version_ids(std::span<const Selection> selections) {
  std::vector<std::string> ids;
  ids.reserve(selections.size());
  for (const Selection& selection : selections) {
    ids.push_back(fmt::format("{}-{}", selection.package.full_name, selection.version));
  }
  return ids;
}

orvel::expected<void, std::string> change_pack_mod(Game game, std::string_view profile_id,
                                                   std::string_view full_name,
                                                   const std::optional<std::string>& version) {
  if (auto idle = ensure_game_idle(game); !idle) return idle;
  auto workspace = game_workspace_dir(game);
  if (!workspace) return orvel::make_unexpected(std::move(workspace).error());
  if (auto made = ensure_plain_directory(*workspace / "profiles"); !made) return made;
  auto library = read_library(*workspace);
  if (!library) return orvel::make_unexpected(std::move(library).error());
  auto found = find_pack(*library, profile_id);
  if (!found) return orvel::make_unexpected(std::move(found).error());
  Pack& pack = **found;
  const auto named = [&](const Selection& s) { return s.package.full_name == full_name; };
  // Removing an absent mod is an error, while adding one that is present goes on as a version
  // change.
  if (!version && std::none_of(pack.selections.begin(), pack.selections.end(), named)) {
    return orvel::fail(std::string(kNotInstalled));
  }
  // The old entry goes before the limit is checked, so a full pack can still change a version: 100
  // selections drop to 99 and the new one fits, while a mod not yet in the pack finds 100 and is
  // refused. The changed mod moves to the end of the list.
  std::erase_if(pack.selections, named);
  if (version) {
    auto listed = find_listed_package(game, full_name);
    if (!listed) return orvel::make_unexpected(std::move(listed).error());
    if (std::find(listed->versions.begin(), listed->versions.end(), *version) ==
        listed->versions.end()) {
      return orvel::fail(std::string(kVersionUnavailable));
    }
    if (pack.selections.size() >= kMaxPackSelections) return orvel::fail(std::string(kAtLimit));
    pack.selections.push_back(Selection{std::move(listed->package), *version});
  }
  auto built = prepare_profile(package_version_ids(pack.selections), game, profile_id);
  if (!built) return orvel::make_unexpected(std::move(built).error());
  return write_library(*workspace, *library);
}

orvel::expected<void, std::string> install_mod_command(app::CommandApplication& app) {
  return app.commands().register_async("lc_install", lc_install);
}

}  // namespace orvel::lethal_company
