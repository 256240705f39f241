#pragma once
// The per-user folders the launcher keeps its data in, after the XDG base-directory rules.
#include <filesystem>
#include <optional>
#include <vector>

namespace orvel::platform {

// $HOME when it is an absolute path, else the password database entry of the current user.
std::optional<std::filesystem::path> home_dir();

// Local application data: $XDG_DATA_HOME, else ~/.local/share. A relative or empty XDG value is
// ignored, as the base-directory rules require.
std::optional<std::filesystem::path> local_app_data_dir();

// Roaming application data: $XDG_CONFIG_HOME, else ~/.config (same rule for the XDG value).
std::optional<std::filesystem::path> roaming_app_data_dir();

// The places a Steam client keeps its root, in the order they are tried: the native link,
// the native data folder, the Flatpak one. Empty when no home folder is known.
std::vector<std::filesystem::path> steam_root_candidates();

// The first candidate that is a folder (links followed: ~/.steam/steam is normally a link).
std::optional<std::filesystem::path> find_steam_root();

}  // namespace orvel::platform
