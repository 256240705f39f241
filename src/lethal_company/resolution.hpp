#pragma once
// Turns a modpack's chosen package ids into every package version to install, dependencies
// first, against the game's loaded listing.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/expected.hpp"
#include "lethal_company/games.hpp"
#include "lethal_company/listing.hpp"

namespace orvel::lethal_company {

inline constexpr std::size_t kMaxResolvedPackages = 250;

struct ResolvedVersion {
  std::string version_number;
  std::string description;
  std::string icon;
  std::vector<std::string> dependencies;
  std::string download_url;
  std::uint64_t downloads = 0;
  std::string date_created;
  std::string website_url;
  bool is_active = false;
};

struct ResolvedPackage {
  std::string owner;
  std::string name;
  std::string full_name;
  ResolvedVersion version;
};

// "{full_name}-{version_number}".
std::string package_label(const ResolvedPackage& package);

// Install order: each package after everything it depends on, siblings in listed order, the
// direct ids' trees in the given order, the game's BepInEx pack last when nothing brought it in.
// No list of direct ids gives no packages at all. The walk keeps its own stack, so a listing with
// a chain of any depth answers its message instead of exhausting the thread's stack.
orvel::expected<std::vector<ResolvedPackage>, std::string> resolve_profile_packages(
    const ListingData& listing, std::span<const std::string> direct_ids, const BepInExGame& game);

}  // namespace orvel::lethal_company
