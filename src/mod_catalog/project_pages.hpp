#pragma once
// The mod browser's project page: one project with its pictures, and its releases one page of 20
// at a time, narrowed to a modpack's game version and loader when the page is opened for one.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "core/http/http_client.hpp"
#include "main/command_api.hpp"
#include "mod_catalog/interface_records.hpp"
#include "mod_catalog/wire_records.hpp"

namespace orvel::mod_catalog {

inline constexpr std::size_t kGalleryCap = 48;
inline constexpr std::uint64_t kReleasePageSize = 20;  // one more is asked, as the sign of more

inline constexpr std::string_view kInvalidModProject = "Invalid mod project.";
inline constexpr std::string_view kProjectNotOfCategory =
    "This project does not match the selected category.";
inline constexpr std::string_view kInvalidVersionPage = "Invalid mod version page.";
inline constexpr std::string_view kNoSupportedLoaderOrVersion =
    "This modpack has no supported loader or Minecraft version.";

// Narrows a release list to one game version and one loader (both as the catalog writes them).
struct ReleaseFilter {
  std::string game_version;
  std::string loader;
};

// The first `count` texts, each trimmed and cut to 30 characters (an emptied one stays).
std::vector<std::string> clean_text_list(std::span<const std::string> texts, std::size_t count);

// Sorted by ordering then title (a missing one first, the catalog's order among equals), kept
// only on the CDN, without repeated addresses, at most 48.
std::vector<GalleryImage> convert_gallery(std::span<const RawGalleryImage> gallery);

// 1 to 40 bytes of ASCII letters, digits, "+", "-", ".", "_", with at least one digit.
bool is_valid_game_version(std::string_view text);

// The project, when it is the one asked for and of the browsed kind (a data pack may also be
// published as a mod that lists the loader "datapack").
bool project_matches(const RawProject& project, std::string_view id, Kind kind);
ModProject to_mod_project(const RawProject& project);

orvel::expected<ModProject, std::string> minecraft_mod_project(const app::Window* window,
                                                               std::string_view id, Kind kind,
                                                               const core::HttpClient* client);

// "{base}/project/{id}/version?limit=21&offset=N".
orvel::expected<std::string, std::string> build_versions_request(std::string_view id,
                                                                 std::uint64_t offset);
// The release as the page shows it, or none when it belongs to another project, has no catalog
// id, or does not fit the filter.
std::optional<ModVersion> to_mod_version(const RawVersion& release, std::string_view project_id,
                                         const std::optional<ReleaseFilter>& filter);
orvel::expected<ModVersionPage, std::string> list_project_releases(
    std::string_view id, std::uint64_t offset, const std::optional<ReleaseFilter>& filter,
    const core::HttpClient* client);

// The command's body. With a pack id the caller's data roots and the modpack are checked first
// (before the id and the offset), and the modpack's version and lower-cased loader filter the list.
orvel::expected<ModVersionPage, std::string> minecraft_mod_versions(
    const app::Window* window, std::string_view id, std::uint64_t offset,
    const std::optional<std::string>& pack_id, const core::HttpClient* client);

}  // namespace orvel::mod_catalog
