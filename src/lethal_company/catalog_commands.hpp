#pragma once
// The read-only catalog of a BepInEx game: lc_catalog searches, sorts and pages the listing,
// lc_versions answers one listed package with the versions that may be installed.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "lethal_company/games.hpp"
#include "lethal_company/library.hpp"
#include "lethal_company/listing.hpp"

namespace orvel::app {
class CommandApplication;
}

namespace orvel::lethal_company {

inline constexpr std::size_t kCatalogPageSize = 48;
inline constexpr std::size_t kQueryChars = 100;

struct CatalogPage {
  std::vector<LethalCompanyPackage> packages;
  std::uint64_t total = 0;
};

struct PackageVersions {
  LethalCompanyPackage package;
  std::vector<std::string> versions;
};

// The query as it is matched: cut to 100 characters, trimmed, ASCII letters lowered.
std::string catalog_needle(std::string_view query);
bool matches_catalog_query(const ThunderstoreIndexPackage& package, std::string_view needle);
// Matches, converts, sorts ("updated" exactly: newest first, else most downloaded) and pages.
CatalogPage search_catalog(const ListingData& listing, std::string_view query,
                           std::string_view sort, std::uint64_t offset);
std::vector<std::string> listed_version_numbers(std::span<const ThunderstoreIndexVersion> versions);
orvel::expected<PackageVersions, std::string> find_listed_package(Game game,
                                                                  std::string_view full_name);
// The same against a listing already held.
orvel::expected<PackageVersions, std::string> find_in_listing(const ListingData& listing,
                                                              std::string_view full_name);

std::string encode_catalog_page(const CatalogPage& page);
std::string encode_package_versions(const PackageVersions& versions);

orvel::expected<void, std::string> install_catalog_commands(app::CommandApplication& app);

}  // namespace orvel::lethal_company
