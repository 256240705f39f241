#pragma once
// The profiles of the workspace as the interface sees and shapes them, and the commands that act
// on the game: each operation here is the body of one command and runs with the workspace open.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rdr2/errors.hpp"
#include "rdr2/records.hpp"
#include "rdr2/workspace.hpp"

namespace orvel::rdr2 {

inline constexpr std::size_t kMaxProfiles = 24;
inline constexpr std::size_t kMaxNameChars = 48;
inline constexpr std::size_t kCoverCap = 1024 * 1024;
inline constexpr std::string_view kSteamRunUrl = "steam://run/1174180";

inline constexpr std::string_view kNameRefused =
    "Enter a modpack name between 1 and 48 characters.";
inline constexpr std::string_view kProfileLimit = "The 24-modpack test build limit was reached.";
inline constexpr std::string_view kNameTaken = "A modpack with that name already exists.";
inline constexpr std::string_view kCoverRefused = "Choose a supported cover image.";
inline constexpr std::string_view kInvalidImportId = "Invalid import ID.";
inline constexpr std::string_view kImportGone = "Import no longer exists.";
inline constexpr std::string_view kGameNotFound = "RDR2 was not found in Steam.";

// The trimmed name, or the name sentence.
Rdr2Result<std::string> checked_profile_name(std::string_view given);
// Whether `bytes` could be a JPEG file of an accepted size.
bool is_plausible_cover(std::string_view bytes);

// Every profile, sorted by lower-case name; the first broken one fails the listing.
Rdr2Result<std::vector<Rdr2ProfileListing>> list_rdr2_profiles(
    const Rdr2WorkspaceHandle& workspace);
void append_profile_json(std::string& out, const Rdr2ProfileListing& profile);

enum class OpenTarget { game, profiles };

// Command bodies.
Rdr2Result<std::string> rdr2_workspace_state(Rdr2WorkspaceHandle& workspace);
Rdr2Result<std::string> create_profile(Rdr2WorkspaceHandle& workspace, std::string_view name);
Rdr2Result<void> rename_profile(Rdr2WorkspaceHandle& workspace, std::string_view id,
                                std::string_view name);
Rdr2Result<void> save_profile_image(Rdr2WorkspaceHandle& workspace, std::string_view id,
                                    std::string_view bytes);
// Takes no lock and never opens the workspace.
Rdr2Result<std::string> read_profile_image(std::string_view id);
Rdr2Result<void> remove_import(Rdr2WorkspaceHandle& workspace, std::string_view id,
                               std::string_view import_id);
Rdr2Result<void> play_rdr2(Rdr2WorkspaceHandle& workspace,
                           const std::optional<std::string>& profile_id);
Rdr2Result<void> disable_rdr2_profile(Rdr2WorkspaceHandle& workspace);
Rdr2Result<void> open_rdr2_target(Rdr2WorkspaceHandle& workspace, OpenTarget target);

}  // namespace orvel::rdr2
