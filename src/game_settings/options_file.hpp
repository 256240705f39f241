#pragma once
// Reading and saving a modpack's "options.txt" for the settings editor. A save rewrites only the
// lines of the changed keys and keeps every other byte. It is guarded three ways: the caller hands
// back the revision it was shown, the file is compared byte for byte again just before it is
// replaced, and the new bytes go to a temporary sibling that is moved into place in one step.
// Before the launcher first changes an existing file it keeps a copy as
// ".orvel-options-original.txt", which is never replaced afterwards.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/expected.hpp"
#include "game_settings/game_options.hpp"

namespace orvel::game_settings {

inline constexpr std::string_view kOptionsFileName = "options.txt";
inline constexpr std::string_view kOptionsBackupName = ".orvel-options-original.txt";
inline constexpr std::size_t kOptionsFileCap = 1'048'576;

inline constexpr std::string_view kSettingsUnreadable =
    "Minecraft settings could not be read safely.";
inline constexpr std::string_view kSettingsChangedOnDisk =
    "Minecraft settings changed on disk. Reload them before saving.";
inline constexpr std::string_view kSettingsOutOfRange =
    "One or more Minecraft settings are outside the supported range.";
inline constexpr std::string_view kSettingsNotSaved =
    "Could not save Minecraft settings. Close the game and try again.";
inline constexpr std::string_view kEditingUnsupported =
    "Editing is available for Minecraft releases from 1.16 onward.";

// The file's bytes (valid UTF-8); nothing when it does not exist.
orvel::expected<std::optional<std::string>, std::string> read_options_file(
    const std::filesystem::path& path);

// SHA-256 of the bytes in lowercase hexadecimal; "missing" without a file.
std::string options_revision(const std::optional<std::string>& bytes);

// 1.16 and later 1.x releases, and versions whose first number is 26 or more.
bool options_editing_supported(std::string_view game_version);

// The eight options as the file holds them (the last line of a key decides); never fails.
GameSettingsSnapshot parse_game_settings(const std::optional<std::string>& bytes, bool compatible);

// The (options.txt key, new text) pairs of a patch's present fields, in the file's fixed order.
std::vector<std::pair<std::string, std::string>> option_changes(const GameOptions& patch);

// The new snapshot after the save, or a sentence; a failed save leaves "options.txt" as it was.
orvel::expected<GameSettingsSnapshot, std::string> save_game_settings(
    const std::filesystem::path& modpack_folder, std::string_view expected_revision,
    const GameOptions& patch);

// ---- the steps of a save ----

// A new ".orvel-options-{uuid}.tmp" in the folder holding `bytes`, flushed to disk.
orvel::expected<std::filesystem::path, std::string> write_options_temp(
    const std::filesystem::path& modpack_folder, std::string_view bytes);

enum class BackupState { missing, present, refused };
BackupState probe_options_backup(const std::filesystem::path& backup_path);

// Puts the temporary file in place only while "options.txt" still holds `read_at_start` (or is
// still missing when it was missing then).
orvel::expected<GameSettingsSnapshot, std::string> write_options_if_unchanged(
    const std::filesystem::path& options_path, const std::optional<std::string>& read_at_start,
    const std::filesystem::path& temp_path, std::string_view new_bytes);

#ifdef ORVEL_TEST_HOOKS
// Runs just before a save compares "options.txt" with what it read at its start, every time,
// until an empty hook is set: a test plays the game rewriting the file at the worst moment.
void set_before_options_compare_for_tests(std::function<void()> hook);
#endif

}  // namespace orvel::game_settings
