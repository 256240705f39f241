#pragma once
// The launch-preference and shared-settings commands: minecraft_runtime_preferences,
// save_minecraft_runtime_preferences, sync_minecraft_modpack_options and
// check_minecraft_shared_settings. Each checks its caller, applies its guards and runs its work
// below on the blocking pool.
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "main/command_table.hpp"
#include "main/data_roots.hpp"
#include "runtime_preferences/runtime_settings.hpp"
#include "runtime_preferences/shared_settings_sync.hpp"

namespace orvel::runtime_preferences {

inline constexpr std::string_view kEnableSharingFirst =
    "Enable and save shared Minecraft settings first.";
inline constexpr std::string_view kCloseJavaBeforeSync =
    "Close Minecraft and other Java programs before syncing.";
inline constexpr std::string_view kSyncSourceNotUpdated = "Could not update the sync source.";
inline constexpr std::string_view kSourceNotChecked = "Could not check the shared settings source.";
inline constexpr std::string_view kWatchNotStarted = "Could not start watching shared settings.";

// The work of save_minecraft_runtime_preferences (the caller holds modpack_change_lock).
orvel::expected<RuntimePreferencesView, std::string> save_runtime_preferences_work(
    const app::DataRoots& roots, const RuntimeSettings& settings);
// The work of sync_minecraft_modpack_options (the caller holds modpack_change_lock).
orvel::expected<SyncReport, std::string> sync_modpack_options_work(const app::DataRoots& roots,
                                                                   std::string_view source_id);
// The work of check_minecraft_shared_settings (the caller holds modpack_change_lock).
orvel::expected<std::optional<SyncReport>, std::string> check_shared_settings_work(
    const app::DataRoots& roots);

orvel::expected<void, std::string> register_runtime_preferences_commands(app::CommandTable& table);

}  // namespace orvel::runtime_preferences
