#pragma once
// Installing one file of a Nexus Mods mod into a texture-mod profile: a short preparation under
// the workspace lock, the catalogue lookup and the download without it, and a commit under the
// lock again that judges the profile afresh, since other commands may have changed it while the
// file arrived. The download's staging folder goes with the install from the first stage to the
// last and is removed on every road, a task dropped at shutdown included.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/runtime/runtime.hpp"
#include "rdr2/errors.hpp"
#include "rdr2/workspace.hpp"
#include "rdr2_nexus/client.hpp"

namespace orvel::rdr2_nexus {

inline constexpr std::string_view kDownloadName = "download.zip";
inline constexpr std::size_t kMaxImportsPerProfile = 32;

inline constexpr std::string_view kNoKey = "Connect a personal Nexus API key before installing.";
inline constexpr std::string_view kFileNotSupported = "This Nexus file version is not supported.";
inline constexpr std::string_view kLinkUnreachable =
    "Could not request an official Nexus download link.";
inline constexpr std::string_view kNoApprovedLink =
    "Nexus did not provide an approved CDN link for this file.";
inline constexpr std::string_view kDownloadUnreachable = "The Nexus download could not be reached.";
inline constexpr std::string_view kDownloadSizeMismatch =
    "Nexus download size does not match the listed file.";
inline constexpr std::string_view kDownloadInterrupted = "The Nexus download was interrupted.";
inline constexpr std::string_view kDownloadTooLong = "The Nexus download exceeded its stated size.";
inline constexpr std::string_view kDownloadIncomplete = "The Nexus download was incomplete.";
inline constexpr std::string_view kProfileFull = "This modpack reached its size or file limit.";
inline constexpr std::string_view kAlreadyInstalled =
    "This file is already installed in the selected modpack.";
inline constexpr std::string_view kTextureSupplied =
    "Another installed mod already supplies {}. Remove it first.";

struct PreparedInstall {
  std::string key;
  rdr2::StageDirGuard stage;  // the download's staging folder in the workspace root
};

// Stage 1: the profile exists, a key is stored, and a fresh staging folder is made.
rdr2::Rdr2Result<PreparedInstall> prepare_nexus_install(core::Runtime& runtime,
                                                        std::string_view profile_id);

// Stage 3: the official link for `file_id`, then its bytes into `archive` (created new), exactly
// `listed_bytes` of them.
NexusResult<void> download_nexus_file(const std::string& key, std::uint32_t file_id,
                                      std::uint64_t listed_bytes,
                                      const std::filesystem::path& archive);

struct InstallSource {
  std::string mod_name;
  std::string version;
  std::uint32_t mod_id = 0;
  std::uint32_t file_id = 0;
};

// Stage 4: judges the profile again, extracts `archive` and adds the import in one rename. The
// download's staging folder is gone when this returns, whatever the outcome.
rdr2::Rdr2Result<void> commit_nexus_install(core::Runtime& runtime, std::string profile_id,
                                            std::filesystem::path archive, InstallSource source,
                                            rdr2::StageDirGuard download_stage);

// All four stages.
NexusResult<void> install_nexus_file(core::Runtime& runtime, const std::string& profile_id,
                                     std::uint32_t mod_id, std::uint32_t file_id);

}  // namespace orvel::rdr2_nexus
