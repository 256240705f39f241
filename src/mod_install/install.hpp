#pragma once
// Installing catalog content into a modpack and replacing an installed mod by another release:
// one all-or-nothing change. Everything is resolved, downloaded into a private staging folder and
// verified (size and SHA-512) before the modpack changes; a single commit then places the files
// and the manifest items, or undoes itself.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "core/http/http_client.hpp"
#include "main/command_api.hpp"
#include "main/command_table.hpp"
#include "main/data_roots.hpp"
#include "mod_install/resolve.hpp"
#include "modpacks/content_kind.hpp"

namespace orvel::mod_install {

inline constexpr std::string_view kDownloadFailed = "The mod download failed. Try again.";
inline constexpr std::string_view kNoGameVersion = "This modpack has no Minecraft version set.";
inline constexpr std::string_view kTooManyFiles =
    "This modpack contains too many files to check for conflicts.";
inline constexpr std::string_view kChooseDifferentVersion =
    "Choose a different version of this mod.";

struct ContentChangeResult {
  std::uint64_t added = 0;  // files the change added; 0 when the request was satisfied already
  std::string release_id;   // the requested project's release now installed
  std::optional<std::string> file_name;  // the requested release's file, none when nothing added
  bool operator==(const ContentChangeResult&) const = default;
};

// {"added", "releaseId", "fileName"} in this order; null for a missing name.
std::string encode_content_change_result(const ContentChangeResult& result);

// The catalog clients a change talks through (null: out of reach).
struct InstallClients {
  const core::HttpClient* api = nullptr;
  const core::HttpClient* download = nullptr;
};
// The process-wide pair.
InstallClients catalog_install_clients();

// The whole change for a caller already known to be the launcher's window. With a target the
// kind is a mod, the release is named, and the target's file leaves within the same commit.
orvel::expected<ContentChangeResult, std::string> install_release(
    const app::DataRoots& roots, std::string_view pack_id, modpacks::Kind kind,
    std::string_view project_id, const std::optional<std::string>& release_id,
    const std::optional<ReplaceTarget>& target, const InstallClients& clients);

orvel::expected<ContentChangeResult, std::string> install_minecraft_content(
    const app::Window* window, std::string_view pack_id, modpacks::Kind kind,
    std::string_view project_id, const std::optional<std::string>& release_id,
    const InstallClients& clients);

orvel::expected<ContentChangeResult, std::string> change_installed_mod_version(
    const app::Window* window, std::string_view pack_id, std::string_view file_name,
    std::string_view project_id, std::string_view current_release_id, std::string_view release_id,
    const InstallClients& clients);

// Registers both commands, each answered from the blocking pool.
orvel::expected<void, std::string> register_content_install_commands(app::CommandTable& table);

}  // namespace orvel::mod_install
