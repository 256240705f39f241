#pragma once
// Creating, renaming, trashing, restoring and opening modpacks: the blocking bodies of the
// modpack change commands. They take no lock; the commands hold the modpack change lock.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/expected.hpp"

namespace orvel::modpacks {

inline constexpr std::string_view kBadVersion = "Choose a valid Minecraft version.";
inline constexpr std::string_view kBadLoader = "Choose a supported loader.";
inline constexpr std::string_view kNameNotSaved = "The modpack name could not be saved.";
inline constexpr std::string_view kTargetExists =
    "A modpack with the same folder already exists there. Nothing was replaced.";
inline constexpr std::string_view kTrashMoveFailed =
    "Could not move the modpack to Trash. Close Minecraft and try again.";
inline constexpr std::string_view kRestoreMoveFailed =
    "Could not restore the modpack. Close Minecraft and try again.";
inline constexpr std::string_view kFolderNotOpened = "The modpack folder could not be opened.";

// The loaders a new modpack may have, spelled exactly.
bool is_supported_loader(std::string_view loader);
// The trimmed version, or kBadVersion: 1 to 40 of ASCII letters, digits, "+", ".", "_", "-",
// with at least one digit.
orvel::expected<std::string, std::string> validate_new_version(std::string_view entered);

// A new folder "pack-{uuid}" in the own root's "instances" with a new instance file.
orvel::expected<void, std::string> create_modpack(const std::filesystem::path& own_root,
                                                  std::string_view name, std::string_view version,
                                                  std::string_view loader);

// Rewrites the instance file with the new name, keeping every other member (keys come out
// sorted). The same name changes nothing.
orvel::expected<void, std::string> rename_modpack(const std::filesystem::path& own_root,
                                                  const std::filesystem::path& sibling_root,
                                                  std::string_view id, std::string_view name);

// Moves the modpack folder between "instances" and "modpack-trash" of its own data root, never
// over anything that is already there.
orvel::expected<void, std::string> set_modpack_trashed(const std::filesystem::path& own_root,
                                                       const std::filesystem::path& sibling_root,
                                                       std::string_view id, bool trashed);

// Shows the live modpack's folder in the file manager.
orvel::expected<void, std::string> open_modpack_folder(const std::filesystem::path& own_root,
                                                       const std::filesystem::path& sibling_root,
                                                       std::string_view id);

#ifdef ORVEL_TEST_HOOKS
namespace testing {
// Makes the next trash or restore move fail as a folder held open by a running program would
// (tests run as root, where nothing else makes a same-disk rename fail on demand).
void fail_next_folder_move();
}  // namespace testing
#endif

}  // namespace orvel::modpacks
