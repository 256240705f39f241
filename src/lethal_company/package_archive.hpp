#pragma once
// Turns a downloaded package archive into a folder of plain files, refusing everything that could
// write outside that folder, create links, produce names the game's Windows view cannot hold, or
// blow up in size. Entries are checked and written one at a time in central-directory order; a
// failure stops at once and leaves what was written for the caller's staging folder to discard.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/expected.hpp"

namespace orvel::lethal_company {

inline constexpr std::uint64_t kMaxPackageEntries = 20'000;
inline constexpr std::uint64_t kMaxPackageBytes = 2'147'483'648;
inline constexpr std::size_t kMaxEntryDepth = 32;

struct ArchiveLimits {
  std::uint64_t entries = kMaxPackageEntries;
  std::uint64_t bytes = kMaxPackageBytes;
};

orvel::expected<void, std::string> validate_package_archive(
    const std::filesystem::path& archive, const std::filesystem::path& destination,
    const ArchiveLimits& limits = {});

// The walk of an extracted tree as the file system sees it: counts and sizes again, no links,
// nothing resolving outside the destination.
orvel::expected<void, std::string> check_extracted_package(const std::filesystem::path& destination,
                                                           const ArchiveLimits& limits = {});

// One path component against the rules of Windows file names.
bool is_valid_windows_component(std::string_view component);

// The working-copy path check of an entry name: true when it passes.
bool passes_archive_path_check(std::string_view name);

}  // namespace orvel::lethal_company
