#pragma once
// The files of shared settings: the shared values file "minecraft-preferences-v1.json" in the
// sibling data root, and each modpack's "options.txt" as the sharing code reads and replaces it.
//
// Nothing here takes a lock; callers hold shared_settings_lock() for a whole read-merge-write
// cycle. Every failure is one sentence and leaves the target file as it was: a settings file
// changes only through the final move of replace_settings_file.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "runtime_preferences/shareable_options.hpp"

namespace orvel::runtime_preferences {

inline constexpr std::string_view kSharedSettingsFileName = "minecraft-preferences-v1.json";
inline constexpr std::string_view kOptionsFileName = "options.txt";
inline constexpr std::string_view kSettingsBackupFolder = ".orvel-settings-backups";
inline constexpr std::size_t kSettingsFileCap = 524'288;
inline constexpr std::size_t kMaxSharedValues = 128;

inline constexpr std::string_view kSettingsFileUnsafe =
    "Shared settings skipped: a settings file is linked, unreadable or too large.";
inline constexpr std::string_view kSettingsFileUnreadable =
    "Shared settings skipped: a settings file could not be read.";
inline constexpr std::string_view kSettingsFileTooLarge = "Shared settings file is too large.";
inline constexpr std::string_view kSettingsNotSaved =
    "Shared settings could not be saved. Your backup remains available.";
inline constexpr std::string_view kSharedDamaged =
    "Shared preferences are damaged; originals were not changed.";
inline constexpr std::string_view kSharedUnsupported =
    "Shared preferences have an unsupported format; originals were not changed.";
inline constexpr std::string_view kSharedNotEncoded = "Shared preferences could not be encoded.";
inline constexpr std::string_view kBackupNotCreated =
    "Settings backup could not be created; nothing was changed.";
inline constexpr std::string_view kBackupFolderLinked =
    "Linked backup folders cannot be used for shared settings.";
inline constexpr std::string_view kBackupFailed = "Settings backup failed; nothing was changed.";
inline constexpr std::string_view kSettingsChangedDuringPreparation =
    "Minecraft settings changed during preparation; sync was skipped.";

// The content of the shared values file.
struct Shared {
  std::uint8_t schema = 1;
  OptionMap values;
};

// The file's UTF-8 text; nothing when it does not exist.
orvel::expected<std::optional<std::string>, std::string> read_settings_file(
    const std::filesystem::path& path);

// Replaces the file's contents as one step through ".orvel-preferences-{uuid}.tmp". A target that
// is a link, a folder or too large is never replaced.
orvel::expected<void, std::string> replace_settings_file(const std::filesystem::path& path,
                                                         std::string_view text);

// The shared file of `folder`; a missing file is schema 1 with no values.
orvel::expected<Shared, std::string> read_shared_settings(const std::filesystem::path& folder);
// Two-space JSON: "schema", then "values" with its keys in byte order; no final line break.
std::string encode_shared_settings(const Shared& shared);
orvel::expected<void, std::string> write_shared_settings(const std::filesystem::path& folder,
                                                         const Shared& shared);
// The reading rules alone, over a text.
orvel::expected<Shared, std::string> parse_shared_settings(std::string_view text);

// Replaces the modpack's "options.txt" with `next` after keeping `previous` (when not empty) as
// ".orvel-settings-backups/options-{uuid}.txt", and only while the file still holds `previous`
// (a missing file counting as empty text).
orvel::expected<void, std::string> write_options_with_backup(const std::filesystem::path& folder,
                                                             std::string_view previous,
                                                             std::string_view next);

}  // namespace orvel::runtime_preferences
