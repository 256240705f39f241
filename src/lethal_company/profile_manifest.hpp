#pragma once
// The manifest at the root of every built profile folder: which selection it was built from,
// which packages it holds and how many files were laid into it. A build reads it to decide
// whether the folder can be reused and writes it as the folder's last file.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json_cursor.hpp"

namespace orvel::lethal_company {

inline constexpr std::string_view kProfileManifestName = "orvel-profile.json";
// Far above any real manifest (250 package ids); a larger file is nobody's manifest.
inline constexpr std::size_t kMaxProfileManifestBytes = 1 << 20;

struct ProfileManifest {
  std::uint8_t format_version = 1;
  std::string profile_id;
  std::vector<std::string> direct_package_ids;
  std::vector<std::string> installed_package_ids;
  std::uint64_t installed_files = 0;
};

struct ProfileSummary {
  std::string profile_id;
  std::string profile_folder;
  std::uint64_t direct_packages = 0;
  std::uint64_t installed_packages = 0;
  std::uint64_t installed_files = 0;
  bool runtime_ready = false;
};

core::JsonResult<void> json_read_into(core::JsonCursor& c, ProfileManifest& out);

// Two-space indentation, no line break after the closing brace.
std::string write_profile_manifest_json(const ProfileManifest& manifest);
std::optional<ProfileManifest> parse_profile_manifest(std::string_view text);
// The manifest of a profile folder; anything that is not a regular file of at most 1 MiB holding
// a readable manifest (a link, a FIFO, a folder) counts as absent, so reading never blocks.
std::optional<ProfileManifest> read_profile_manifest(const std::filesystem::path& profile_folder);

ProfileSummary summarize_profile(std::string_view id, const std::filesystem::path& folder,
                                 const ProfileManifest& manifest);

}  // namespace orvel::lethal_company
