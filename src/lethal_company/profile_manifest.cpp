/*
 * Converts a profile's manifest to and from JSON and derives the summary of a profile from it.
 * Reading goes from a size-capped file through the JSON parser and the field table, and a failure
 * at any step gives an empty optional without a reason.
 */
#include "lethal_company/profile_manifest.hpp"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "core/files/files.hpp"
#include "core/json/json_record.hpp"
#include "core/json/json_writer.hpp"

namespace orvel::lethal_company {
namespace {

constexpr auto R = core::JsonPresence::required;
// These key names have to stay equal to those in write_profile_manifest_json, or a manifest
// written here could not be read back.
const core::JsonField<ProfileManifest> kManifestFields[] = {
    core::json_field<&ProfileManifest::format_version>("formatVersion", R),
    core::json_field<&ProfileManifest::profile_id>("profileId", R),
    core::json_field<&ProfileManifest::direct_package_ids>("directPackageIds", R),
    core::json_field<&ProfileManifest::installed_package_ids>("installedPackageIds", R),
    core::json_field<&ProfileManifest::installed_files>("installedFiles", R),
};

// stat follows links, so a link to a regular file counts, while a missing path or a folder does
// not.
bool is_file_entry(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

core::JsonResult<void> json_read_into(core::JsonCursor& c, ProfileManifest& out) {
  return core::read_record(c, {.expecting = "struct ProfileManifest", .fields = kManifestFields},
                           out);
}

std::string write_profile_manifest_json(const ProfileManifest& manifest) {
  // ordered_json keeps the order of the assignments below; the plain json type would sort the keys
  // by name.
  nlohmann::ordered_json value;
  value["formatVersion"] = manifest.format_version;
  value["profileId"] = manifest.profile_id;
  value["directPackageIds"] = manifest.direct_package_ids;
  value["installedPackageIds"] = manifest.installed_package_ids;
  value["installedFiles"] = manifest.installed_files;
  return core::dump_json_indented(value);
}

// The values are not judged here: format_version and profile_id come back as read, for the caller
// to compare.
std::optional<ProfileManifest> parse_profile_manifest(std::string_view text) {
  auto manifest = core::read_json_document<ProfileManifest>(text);
  if (!manifest) return std::nullopt;
  return std::move(*manifest);
}

std::optional<ProfileManifest> read_profile_manifest(const std::filesystem::path& profile_folder) {
  auto bytes = core::read_capped_regular_file(profile_folder / kProfileManifestName,
                                              kMaxProfileManifestBytes);
  if (!bytes) return std::nullopt;
  return parse_profile_manifest(*bytes);
}

ProfileSummary summarize_profile(std::string_view id, const std::filesystem::path& folder,
                                 const ProfileManifest& manifest) {
  ProfileSummary summary;
  summary.profile_id = std::string(id);
  summary.profile_folder = folder.string();
  summary.direct_packages = manifest.direct_package_ids.size();
  summary.installed_packages = manifest.installed_package_ids.size();
  summary.installed_files = manifest.installed_files;
  // Without direct packages resolve_profile_packages installs nothing, not even the BepInEx pack,
  // so there are no runtime files to look for. Otherwise both files must be on disk now, whatever
  // the manifest says.
  summary.runtime_ready = summary.direct_packages == 0 ||
                          (is_file_entry(folder / "winhttp.dll") &&
                           is_file_entry(folder / "BepInEx" / "core" / "BepInEx.Preloader.dll"));
  return summary;
}

}  // namespace orvel::lethal_company
