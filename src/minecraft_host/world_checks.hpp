#pragma once
// The checks that decide whether a modpack's world can be served where it lies, and the server's
// copy of the client's mods. The world is never copied: the server opens it in the modpack's
// "saves" folder, so a world with links inside it or one the game still has open is refused.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"

namespace orvel::minecraft_host {

inline constexpr std::string_view kInvalidWorld = "Choose a valid Minecraft world.";
inline constexpr std::string_view kWorldGone = "The selected world is no longer available.";
inline constexpr std::string_view kFolderUnavailable =
    "The Minecraft modpack folder is unavailable.";
inline constexpr std::string_view kLockNotRegular =
    "The Minecraft world lock is not a regular file.";
inline constexpr std::string_view kWorldOpen =
    "Leave this world and return to Minecraft's main menu before hosting.";
inline constexpr std::string_view kWorldsUnreadable = "Could not read Minecraft worlds.";

inline constexpr std::string_view kWorldFolderUnreadable = "A world folder could not be read.";
inline constexpr std::string_view kWorldFileUnreadable = "A world file could not be read.";
inline constexpr std::string_view kWorldFileUnchecked = "A world file could not be checked.";
inline constexpr std::string_view kWorldUnsupported =
    "This world has unsupported linked files or too many entries.";

inline constexpr std::string_view kServerModsNotPrepared = "Could not prepare server mods.";
inline constexpr std::string_view kModsNotListed = "Could not list installed mods.";
inline constexpr std::string_view kTooManyMods =
    "This modpack has too many files to host automatically.";
inline constexpr std::string_view kModEntryUnreadable = "Could not read an installed mod.";
inline constexpr std::string_view kLinkedMod = "A linked mod cannot be copied to the server.";
inline constexpr std::string_view kModUnreadable = "An installed mod could not be read.";
inline constexpr std::string_view kModNotJar = "An installed mod is not a readable JAR.";
inline constexpr std::string_view kModMetadataUnchecked = "A Fabric mod could not be checked.";
inline constexpr std::string_view kModMetadataOversized = "A Fabric mod has oversized metadata.";
inline constexpr std::string_view kModMetadataInvalid = "A Fabric mod has invalid metadata.";
inline constexpr std::string_view kModNotCopied = "Could not copy an installed mod.";

inline constexpr std::size_t kMaxWorldNameBytes = 180;
inline constexpr std::size_t kMaxSavesEntries = 2'048;
inline constexpr std::size_t kMaxListedWorlds = 256;
inline constexpr std::uint64_t kMaxWorldEntries = 150'000;
inline constexpr std::uint64_t kMaxModEntries = 1'024;
inline constexpr std::uint64_t kMaxFabricMetadataBytes = 131'072;

// The path's own metadata (links not followed) reads as a regular file.
bool is_regular_file(const std::filesystem::path& path);

// The name rules alone: not blank, at most 180 bytes, no leading "-" or ".", no trailing space or
// ".", none of `"` `/` `:` `\` and no control character.
bool is_valid_world_name(std::string_view name);

// "<modpack>/saves/<name>" when the name is valid, both folders are real folders and the world
// holds a regular "level.dat".
orvel::expected<std::filesystem::path, std::string> validate_host_world(
    const std::filesystem::path& modpack_folder, std::string_view name);

// Refuses while another process holds a record lock on the world's "session.lock", as the game
// does while the world is open. A missing lock file passes.
orvel::expected<void, std::string> check_world_not_open(const std::filesystem::path& world_folder);

// The loader version inside "fabric-loader-<loader>-<game version>", or none.
std::optional<std::string> client_fabric_loader_version(std::string_view client_version_id,
                                                        std::string_view game_version);

// The hostable worlds of "saves" (missing: none), sorted by their lower-case forms.
orvel::expected<std::vector<std::string>, std::string> list_host_worlds(
    const std::filesystem::path& modpack_folder);

// Walks the world without opening a file: at most 150,000 entries below it, no link anywhere.
orvel::expected<void, std::string> scan_world_files(const std::filesystem::path& world_folder);

// The rule for one "fabric.mod.json": environment "client", or one of the launcher's own client
// ids. Nothing when the text is no JSON.
std::optional<bool> is_client_only_metadata(std::string_view json);

// Copies the client's mods that a server can load into `server_mods` (created here); answers how
// many client-only mods were left out. No client "mods" folder: 0, and nothing is created.
orvel::expected<std::uint32_t, std::string> prepare_server_mods(
    const std::filesystem::path& modpack_folder, const std::filesystem::path& server_mods);

// The world walk, the world-open check and, for Fabric, the server mods.
orvel::expected<std::uint32_t, std::string> prepare_world_and_server_mods(
    const std::filesystem::path& world_folder, const std::filesystem::path& modpack_folder,
    const std::filesystem::path& server_mods, bool fabric);

}  // namespace orvel::minecraft_host
