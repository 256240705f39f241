#pragma once
// Shared settings around one game run: the launch brings the shared values into the modpack's
// "options.txt" just before the game starts (apply_shared_settings) and, after a clean exit, takes
// the values the player changed back into the shared file (capture_shared_settings). In between
// the modpack folder is in busy_instances, so a sync between modpacks leaves it alone.
//
// How the launch uses them, only with the launch preferences' syncSettings on:
//   1. after the game files are ready: a launcher line "Applying shared Minecraft settings";
//      ensure_shared_settings_folder(sibling root), then apply_shared_settings(sibling root,
//      the modpack's data root, the modpack folder, its game version, true);
//   2. an error becomes a warning line with its sentence and the game starts without a session;
//      nothing also means no session;
//   3. exit code 0 with a session: capture_shared_settings (success: the line "Shared Minecraft
//      settings saved", an error: a warning line); any other end drops the session unread,
//      which takes the folder out of busy_instances.
// Every error is a sentence for the launch console; none stops a launch.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "core/runtime/guarded.hpp"
#include "main/guards.hpp"
#include "runtime_preferences/shareable_options.hpp"

namespace orvel::runtime_preferences {

inline constexpr std::string_view kSharedSettingsBusy = "Shared settings are busy.";
inline constexpr std::string_view kLauncherDataUnavailable = "Launcher data is unavailable.";
inline constexpr std::string_view kInstanceDataUnavailable = "Instance data is unavailable.";
inline constexpr std::string_view kInstancesUnavailable = "Instances are unavailable.";
inline constexpr std::string_view kLinkedInstance =
    "Linked instance settings cannot be shared automatically.";
inline constexpr std::string_view kInstanceAlreadyRunning =
    "Shared settings skipped: this instance is already running.";
inline constexpr std::string_view kSharedFolderNotCreated =
    "Could not create the shared Minecraft settings folder.";

struct SharedSettingsLockState {};

// Held for the whole of apply, capture and a sync between modpacks; waited for. A holder that
// faults leaves it unusable, and every later take answers "Shared settings are busy.".
core::Guarded<SharedSettingsLockState>& shared_settings_lock();

// One run's link between apply and capture. Move-only; dropping it takes its folder out of
// busy_instances (the entry stays when that set's lock has become unusable).
class SharedSettingsSession {
 public:
  SharedSettingsSession(SharedSettingsSession&&) noexcept = default;
  SharedSettingsSession& operator=(SharedSettingsSession&&) noexcept = default;
  SharedSettingsSession(const SharedSettingsSession&) = delete;
  SharedSettingsSession& operator=(const SharedSettingsSession&) = delete;

  // Canonical paths.
  const std::filesystem::path& launcher_data_folder() const { return launcher_data_folder_; }
  const std::filesystem::path& modpack_folder() const { return busy_.folder(); }
  // The shareable options of "options.txt" as apply left it.
  const OptionMap& baseline() const { return baseline_; }

  // Ends the session now (what dropping it does).
  void release() { busy_.release(); }

 private:
  friend orvel::expected<std::optional<SharedSettingsSession>, std::string> apply_shared_settings(
      const std::filesystem::path&, const std::filesystem::path&, const std::filesystem::path&,
      std::string_view, bool);
  SharedSettingsSession(std::filesystem::path launcher_data_folder, app::BusyInstanceMark busy)
      : launcher_data_folder_(std::move(launcher_data_folder)), busy_(std::move(busy)) {}

  std::filesystem::path launcher_data_folder_;
  app::BusyInstanceMark busy_;
  OptionMap baseline_;
};

// The sibling data root as the folder of the shared file: a missing root is created (one level;
// failing: "Could not create the shared Minecraft settings folder."); anything but a plain folder
// is "The Minecraft modpack folder is unavailable.".
orvel::expected<void, std::string> ensure_shared_settings_folder(
    const std::filesystem::path& sibling_root);

// Nothing (and nothing touched) with `enabled` false or a game version that takes no part in
// sharing. `modpack_root` is the data root holding the modpack, `modpack_folder` its folder in
// that root's "instances"; a folder that resolves anywhere else is refused.
orvel::expected<std::optional<SharedSettingsSession>, std::string> apply_shared_settings(
    const std::filesystem::path& launcher_data_folder, const std::filesystem::path& modpack_root,
    const std::filesystem::path& modpack_folder, std::string_view game_version, bool enabled);

// Takes the options the player changed during the run into the shared file. Always ends the
// session, whatever the outcome.
orvel::expected<void, std::string> capture_shared_settings(SharedSettingsSession session);

#ifdef ORVEL_TEST_HOOKS
// A fresh, usable lock (the old one is dropped, broken or not).
void reset_shared_settings_lock_for_tests();
#endif

}  // namespace orvel::runtime_preferences
