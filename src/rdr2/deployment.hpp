#pragma once
// Deploying one profile for the mod loader: its textures copied into a new folder beside "lml",
// then swapped in as "lml/Orvel-Story-Profile" by two renames, the former deployment kept as an
// "inactive-" folder in this workspace's backup folder. Every step inside the game folder works
// relative to folders opened once without following links, so nothing is ever written through a
// link or outside the game folder.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/unique_fd.hpp"
#include "rdr2/errors.hpp"
#include "rdr2/game.hpp"
#include "rdr2/workspace.hpp"

namespace orvel::rdr2 {

inline constexpr std::string_view kDeploymentFolder = "Orvel-Story-Profile";
inline constexpr std::string_view kMarkerFile = "orvel-profile.json";
inline constexpr std::string_view kBackupPrefix = ".orvel-rdr2-";
inline constexpr std::size_t kMaxDeployedTextures = 512;
inline constexpr std::uint64_t kMaxDeployedBytes = 768ull * 1024 * 1024;
inline constexpr std::size_t kMaxLmlEntries = 30000;
inline constexpr std::size_t kMaxLmlDepth = 24;

// The mod loader's description of the deployment: fixed, 225 bytes.
inline constexpr std::string_view kInstallXml =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<EasyInstall><Name>Orvel Story Profile</Name><Author>Orvel</Author><Version>1.0</Version>"
    "<Resources><Resource><StreamingFiles>stream</StreamingFiles></Resource></Resources>"
    "</EasyInstall>";

inline constexpr std::string_view kLoaderMissing =
    "Install Lenny's Mod Loader first. Orvel does not install it for you.";
inline constexpr std::string_view kGameRunning =
    "Close Red Dead Redemption 2 before changing the active modpack.";
inline constexpr std::string_view kNoImportedTextures =
    "Import a texture ZIP before activating this modpack.";
inline constexpr std::string_view kProfileTooLarge =
    "This modpack exceeds its supported size limit.";
inline constexpr std::string_view kLmlMissing = "The LML folder is missing.";
inline constexpr std::string_view kSlotNotOurs =
    "Orvel's LML folder name is occupied by a folder it does not own.";
inline constexpr std::string_view kSlotForeign =
    "Orvel's LML folder belongs to a different workspace. It was left untouched.";
inline constexpr std::string_view kLmlTooDeep =
    "Existing LML folders are too deeply nested to check safely.";
inline constexpr std::string_view kLmlTooLarge =
    "Too many existing LML files to check for conflicts.";
inline constexpr std::string_view kTextureSizeRefused =
    "A texture exceeds the supported size limit.";
inline constexpr std::string_view kNotATexture =
    "A .ytd file does not look like a Red Dead Redemption 2 texture.";
inline constexpr std::string_view kTextureLengthMismatch =
    "A texture's length does not match the archive.";
inline constexpr std::string_view kActivationLost =
    "Activation failed. Your previous modpack is preserved in the .orvel-rdr2 backup folder beside "
    "lml.";

// The marker in the deployment folder.
struct Bundle {
  std::string owner;
  std::string profile_id;
  friend bool operator==(const Bundle&, const Bundle&) = default;
};
core::JsonResult<void> json_read_into(core::JsonCursor& c, Bundle& out);
// {"owner":...,"profile_id":...}, compact.
std::string bundle_json(const Bundle& bundle);

// Fails with the running-game sentence while "RDR2.exe" or "PlayRDR2.exe" runs.
Rdr2Result<void> ensure_rdr2_closed();

// None when the slot is empty; this workspace's marker; or the sentence that refuses the slot.
Rdr2Result<std::optional<Bundle>> read_deployment_marker(const Rdr2Game& game,
                                                         std::string_view owner);

// The game folder's backup folder of this workspace, created when missing.
Rdr2Result<std::filesystem::path> rdr2_backup_dir(const std::filesystem::path& game_root,
                                                  std::string_view owner);

// Refuses when a file anywhere in "lml" (outside the own top-level folder) has one of `names`
// (lower case), or when the tree holds a link, is deeper than 24 or larger than 30,000 entries.
Rdr2Result<void> check_lml_conflicts(const std::filesystem::path& lml,
                                     const std::set<std::string>& names);

// Copies a texture of `recorded` bytes from `source` into the new file `name` of the open folder
// `target_folder`, and starts its writeback; the caller flushes the file system before it relies
// on the copy (one flush for every texture of a deployment). `source` is closed on every path.
Rdr2Result<void> copy_ytd_texture(platform::UniqueFd source, std::uint64_t recorded,
                                  int target_folder, const std::string& name);

Rdr2Result<void> activate_rdr2_profile(const Rdr2Game& game, std::string_view profile_id,
                                       const Rdr2WorkspaceHandle& workspace);
Rdr2Result<void> deactivate_rdr2_profile(const Rdr2Game& game, std::string_view owner);

}  // namespace orvel::rdr2
