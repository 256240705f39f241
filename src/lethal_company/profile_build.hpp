#pragma once
// Turns a modpack's selection into a ready BepInEx profile folder for one game. A profile built
// from the same selection is reused without network access; otherwise every package is fetched,
// checked and laid into a staged profile, which must hold the BepInEx runtime and pass the
// malware scan, takes the user's configuration over and replaces the old folder as a unit.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "lethal_company/games.hpp"
#include "lethal_company/package_archive.hpp"
#include "lethal_company/package_download.hpp"
#include "lethal_company/profile_layout.hpp"
#include "lethal_company/profile_manifest.hpp"

namespace orvel::lethal_company {

inline constexpr std::string_view kIncompleteRuntime =
    "The resolved profile did not contain a complete BepInEx runtime.";

struct ProfileBuildSettings {
  DownloadLimits download{};
  ArchiveLimits archive{};
};

void set_profile_build_settings(ProfileBuildSettings settings);
ProfileBuildSettings profile_build_settings();

// Sorted byte-wise, repeats dropped.
std::vector<std::string> normalize_package_ids(std::vector<std::string> ids);

// Fetches one package's archive into `packages_folder`, extracts it beside the archive and lays
// it into the staged profile, adding to both counters.
orvel::expected<void, std::string> download_package(
    const DownloadClient& client, const ResolvedPackage& package, std::size_t position,
    const std::filesystem::path& packages_folder, StagedProfile& profile, const BepInExGame& game,
    std::uint64_t& running_total, std::uint64_t& installed_files,
    const ArchiveLimits& archive_limits = {});

// Writes "orvel-profile.json" into the staged profile, replacing a file there.
orvel::expected<void, std::string> write_manifest(const std::filesystem::path& staged,
                                                  const ProfileManifest& manifest);

// Puts the staged profile in place. With an old profile the two folders trade names in one step,
// so a kill at any moment leaves one whole profile in place and the old one inside the staging
// folder, which goes with it. `profiles` is the folder both lie in.
orvel::expected<void, std::string> activate(const std::filesystem::path& staged,
                                            const std::filesystem::path& profile,
                                            const std::filesystem::path& profiles,
                                            std::string_view title);

// The caller holds the game's workspace lock for the whole build.
orvel::expected<ProfileSummary, std::string> prepare_profile(std::vector<std::string> direct_ids,
                                                             Game game,
                                                             std::string_view profile_id);

}  // namespace orvel::lethal_company
