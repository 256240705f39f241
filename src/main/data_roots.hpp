#pragma once
// The launcher's two data folders and the caller check that hands them to a command.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "main/command_api.hpp"

namespace orvel::app {

// The one window the interface runs in.
inline constexpr std::string_view kMainWindowLabel = "preview";
// The embedded interface's own origin: the shell serves it from memory under this scheme.
inline constexpr std::string_view kEmbeddedOrigin = "orvel://localhost";
inline constexpr std::string_view kAppIdentifier = "dev.orvel.design-preview";
// The installed launcher's folder beside ours: its modpacks and the launch preferences.
inline constexpr std::string_view kSiblingIdentifier = "dev.orvel.launcher";

inline constexpr std::string_view kDataFolderUnavailable =
    "The Minecraft modpack folder is unavailable.";

struct DataRoots {
  std::filesystem::path local;     // the own data root
  std::filesystem::path existing;  // the sibling data root
};

// Both roots under a given per-user local application-data folder.
DataRoots data_roots_under(const std::filesystem::path& local_app_data);

// Both roots under the user's local application-data folder (XDG_DATA_HOME, else
// ~/.local/share); nothing when that folder cannot be determined. Creates nothing.
std::optional<DataRoots> resolve_data_roots();

// The caller is the main window showing the embedded interface: labelled "preview", with a web
// view whose current URL parses and has the embedded origin.
bool is_trusted_window(const Window& window);

// The caller check every command touching launcher data runs first. Each refusal reads
// "The Minecraft modpack folder is unavailable."; it creates nothing.
orvel::expected<DataRoots, std::string> trusted_window_data_roots(const Window& window);

}  // namespace orvel::app
