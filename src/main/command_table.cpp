/*
 * Fixes which command names exist and in which mode, and checks handlers against that list.
 * Registration passes through add, which looks the name up in kCommands and stores the handler
 * beside its mode; dispatch later reads only the stored entries through find. A CommandContext
 * then brings one call's window and arguments, plus a shared handle on the application, to the
 * handler. Entries are added without a lock, so registration has to end before other threads look
 * names up.
 */
#include "main/command_table.hpp"

#include <array>

#include <fmt/format.h>

#include "main/command_application.hpp"

namespace orvel::app {
namespace {

constexpr CommandMode S = CommandMode::sync;
constexpr CommandMode A = CommandMode::async;

// A new command needs a row here and a larger array size: a 67th row alone does not compile, while
// a size above the number of rows leaves entries with an empty name and mode sync. S holds the
// calling thread until the handler returns, so a command that waits belongs under A.
constexpr std::array<CommandSpec, 66> kCommands{{
    // self-update
    {"check_orvel_update", A},
    {"download_orvel_update", A},
    {"apply_orvel_update", S},
    {"take_orvel_update_result", S},
    // sign-in and the preview-session store
    {"begin_microsoft_login", A},
    {"complete_microsoft_login", A},
    {"get_auth_status", A},
    {"sign_out", A},
    {"load_preview_session", S},
    {"save_preview_session", S},
    {"clear_preview_session", S},
    // modpacks, preferences and settings
    {"list_minecraft_modpacks", A},
    {"list_trashed_minecraft_modpacks", A},
    {"create_minecraft_modpack", A},
    {"rename_minecraft_modpack", A},
    {"set_minecraft_modpack_trashed", A},
    {"minecraft_modpack_details", A},
    {"open_minecraft_modpack_folder", A},
    {"read_minecraft_modpack_image", A},
    {"save_minecraft_modpack_image", A},
    {"minecraft_runtime_preferences", A},
    {"save_minecraft_runtime_preferences", A},
    {"sync_minecraft_modpack_options", A},
    {"check_minecraft_shared_settings", A},
    {"minecraft_game_settings", A},
    {"save_minecraft_game_settings", A},
    {"minecraft_game_log", A},
    // version lists
    {"minecraft_modpack_versions", A},
    // launch
    {"start_minecraft_modpack", A},
    {"list_minecraft_launches", S},
    {"minecraft_launch_console", S},
    // mods
    {"search_minecraft_mods", A},
    {"minecraft_mod_project", A},
    {"minecraft_mod_versions", A},
    {"install_minecraft_content", A},
    {"change_installed_mod_version", A},
    {"remove_installed_mod", S},
    // BepInEx games
    {"lc_workspace", A},
    {"lc_catalog", A},
    {"lc_versions", A},
    {"lc_install", A},
    {"lc_edit", A},
    {"lc_open", A},
    {"lc_cover", A},
    {"lc_play", A},
    // RDR2 and Nexus Mods
    {"rdr2_workspace", A},
    {"rdr2_create_profile", A},
    {"rdr2_rename_profile", A},
    {"rdr2_read_profile_image", A},
    {"rdr2_save_profile_image", A},
    {"rdr2_play", A},
    {"rdr2_disable_profile", A},
    {"rdr2_remove_import", A},
    {"rdr2_open_target", A},
    {"rdr2_nexus_connect", A},
    {"rdr2_nexus_disconnect", A},
    {"rdr2_nexus_search", A},
    {"rdr2_nexus_details", A},
    {"rdr2_nexus_install", A},
    // local server
    {"start_minecraft_host", S},
    {"stop_minecraft_host", S},
    {"minecraft_host_status", S},
    {"minecraft_host_overview", S},
    {"open_minecraft_host_eula", S},
    // shell
    {"open_launcher_storage", A},
    {"resize_launcher_window", S},
}};

}  // namespace

std::span<const CommandSpec> command_specs() {
  return kCommands;
}

// Scans the list for an exact match and tells how a name is listed, not whether it has a handler:
// "sign_out" gives async, "signout" gives nothing.
std::optional<CommandMode> command_mode(std::string_view name) {
  for (const auto& spec : kCommands) {
    if (spec.name == name) return spec.mode;
  }
  return std::nullopt;
}

// Moves the window, name and body out of the call, which is used up afterwards. dispatch therefore
// does its lookup by call.command before it builds the context.
CommandContext::CommandContext(std::shared_ptr<CommandApplication> app, CommandCall call)
    : app_(std::move(app)),
      window_(std::move(call.window)),
      args_(std::move(call.command), std::move(call.body), call.bytes_payload) {}

// Defined here because the header only forward-declares CommandApplication, and calling into it
// needs the full type.
EventHub& CommandContext::events() const {
  return app_->events();
}
core::Runtime& CommandContext::runtime() const {
  return app_->runtime();
}

// A null window becomes an argument error under the name "window"; otherwise the caller gets its
// own shared handle, which keeps the window alive as long as it is held.
ArgResult<std::shared_ptr<Window>> extract_window_arg(const CommandContext& ctx) {
  if (!ctx.window()) {
    return orvel::make_unexpected(
        ctx.args().invalid("window", "the call did not come from a window"));
  }
  return ctx.window();
}

std::shared_ptr<CommandApplication> extract_app_arg(const CommandContext& ctx) {
  return ctx.app_handle();
}

// The registering code states the mode and add compares it with the list, so a handler written to
// run in a task cannot end up on the calling thread by mistake.
orvel::expected<void, std::string> CommandTable::register_sync(std::string_view name,
                                                               CommandHandler handler) {
  return add(name, CommandMode::sync, std::move(handler));
}

orvel::expected<void, std::string> CommandTable::register_async(std::string_view name,
                                                                CommandHandler handler) {
  return add(name, CommandMode::async, std::move(handler));
}

// Nothing is stored until all four checks pass, and the first that fails gives the message.
// register_sync("get_auth_status", h) finds async listed and answers "get_auth_status is
// asynchronous": the sentence names the listed mode, not the requested one. A second handler for a
// name is refused and the first stays in place.
orvel::expected<void, std::string> CommandTable::add(std::string_view name, CommandMode mode,
                                                     CommandHandler handler) {
  const auto listed = command_mode(name);
  if (!listed) return orvel::make_unexpected(fmt::format("{} is not a command name", name));
  if (*listed != mode) {
    return orvel::make_unexpected(fmt::format(
        "{} is {}", name, *listed == CommandMode::sync ? "synchronous" : "asynchronous"));
  }
  if (!handler) return orvel::make_unexpected(fmt::format("{} got an empty handler", name));
  if (entries_.contains(name)) {
    return orvel::make_unexpected(fmt::format("{} already has a handler", name));
  }
  // std::map leaves its nodes in place when others are added, so an Entry pointer from find, which
  // dispatch carries into a task, stays valid as long as the table.
  entries_.emplace(std::string(name), Entry{mode, std::move(handler)});
  return {};
}

// The transparent comparator std::less<> allows a search by string_view without building a
// std::string. A listed name that has no handler also gives null, so dispatch answers it with the
// same sentence as an unlisted one.
const CommandTable::Entry* CommandTable::find(std::string_view name) const {
  const auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}

// Plain text; reject encodes it as JSON, so quotes in a name sent by the page are escaped there.
std::string command_not_found(std::string_view name) {
  return fmt::format("Command {} not found", name);
}

}  // namespace orvel::app
