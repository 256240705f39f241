// The version-list command: its arguments and caller check here, the list itself in
// minecraft_versions.
#include "app/version_commands.hpp"

#include "main/arguments.hpp"
#include "main/command_reply.hpp"
#include "main/data_roots.hpp"
#include "minecraft_versions/version_lists.hpp"

namespace orvel::app {

namespace {

// Arguments are read in the order window, loader, refresh, and the first one that fails rejects
// the command before any list is requested.
CommandResult minecraft_modpack_versions(CommandContext& ctx) {
  auto window = extract_window_arg(ctx);
  if (!window) return reject(window.error());
  auto loader = extract_string_arg(ctx, "loader");
  if (!loader) return reject(loader.error());
  auto refresh = extract_bool_arg(ctx, "refresh");
  if (!refresh) return reject(refresh.error());

  const Window& caller = **window;
  // The caller check travels as a callback, so the list code decides when to run it. It reports
  // only success or the error text and drops the data roots it found. It holds the window by
  // reference, so it must not be kept beyond this call.
  auto list = minecraft_versions::minecraft_modpack_versions(
      [&caller]() -> orvel::expected<void, std::string> {
        auto roots = trusted_window_data_roots(caller);
        if (!roots) return orvel::make_unexpected(roots.error());
        return {};
      },
      *loader, *refresh);
  if (!list) return reject(list.error());
  return CommandValue::json(minecraft_versions::encode_version_list(*list));
}

}  // namespace

orvel::expected<void, std::string> register_version_commands(CommandTable& table) {
  return table.register_async("minecraft_modpack_versions", minecraft_modpack_versions);
}

}  // namespace orvel::app
