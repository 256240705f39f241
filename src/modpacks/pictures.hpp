#pragma once
// Modpack pictures (one stored JPEG per modpack id in the own root's "modpack-art", or an icon
// file in the modpack folder) and screenshots.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"

namespace orvel::modpacks {

inline constexpr std::string_view kBadPicture = "Choose a supported image up to 5 MB.";
inline constexpr std::string_view kPictureNotSaved = "The modpack image could not be saved.";
inline constexpr std::string_view kBadScreenshot = "Invalid screenshot.";
inline constexpr std::string_view kNoScreenshots = "Screenshot not available.";

inline constexpr std::size_t kPictureUploadCap = 524'288;

// Stores `bytes` (3 to 524,288 bytes, FF D8 FF ... FF D9) as the picture of `id`, replacing an
// earlier one in one step.
orvel::expected<void, std::string> save_modpack_art(const std::filesystem::path& own_root,
                                                    std::string_view id, std::string_view bytes);

// "screenshots/{name}" of the modpack folder, for a plain file name with a picture extension.
orvel::expected<std::filesystem::path, std::string> screenshot_path(
    const std::filesystem::path& folder, std::string_view name);

// The bytes of the first path that is a readable PNG, JPEG or WebP (by content, not extension).
std::optional<std::string> find_modpack_icon(const std::vector<std::filesystem::path>& paths);

// The body of save_minecraft_modpack_image: only a live modpack gets a picture.
orvel::expected<void, std::string> save_modpack_picture(const std::filesystem::path& own_root,
                                                        const std::filesystem::path& sibling_root,
                                                        std::string_view id,
                                                        std::string_view bytes);

// The body of read_minecraft_modpack_image: the picture (or the screenshot `shot`), empty when
// there is none.
orvel::expected<std::string, std::string> read_modpack_picture(
    const std::filesystem::path& own_root, const std::filesystem::path& sibling_root,
    std::string_view id, const std::optional<std::string>& shot);

}  // namespace orvel::modpacks
