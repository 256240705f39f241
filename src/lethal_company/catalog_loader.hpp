#pragma once
// Loads a game's Thunderstore listing and keeps one copy per game for the life of the process.
// A load reads the community's listing index, fetches its pages six at a time and joins them in
// the order they finish; a whole load has a deadline, a fresh copy is reused, and when a fetch
// fails without a refresh asked for, the last copy held is served however old.
#include <chrono>
#include <functional>
#include <stop_token>
#include <string>

#include "base/expected.hpp"
#include "lethal_company/games.hpp"
#include "lethal_company/listing.hpp"
#include "lethal_company/thunderstore_urls.hpp"

namespace orvel::lethal_company {

inline constexpr std::string_view kCatalogTimeout =
    "The mod catalog is taking too long to respond. Please retry.";
inline constexpr std::string_view kCatalogUnreachable =
    "The mod catalog could not be reached. Please retry.";
inline constexpr std::string_view kPageUnreadable = "A mod catalog page could not be read.";
inline constexpr std::size_t kPagesInFlight = 6;
inline constexpr std::size_t kMaxIndexEntries = 256;

struct CatalogLoadSettings {
  std::chrono::milliseconds deadline{30'000};  // the lock wait and the fetch together
  std::chrono::milliseconds reuse{300'000};    // an entry younger than this is served as it is
  CatalogClientTimes client{};
  // The clock entries are stamped and aged with.
  std::function<std::chrono::steady_clock::time_point()> now = [] {
    return std::chrono::steady_clock::now();
  };
};

// The settings every later load uses (tests shorten the times or move the clock).
void set_catalog_load_settings(CatalogLoadSettings settings);
CatalogLoadSettings catalog_load_settings();

orvel::expected<CatalogListing, std::string> load_catalog(Game game, bool refresh);

// One uncached fetch: the index, then every page. A stop request closes the connections.
orvel::expected<CatalogListing, std::string> fetch_catalog_index(Game game,
                                                                 const CatalogClientTimes& times,
                                                                 std::stop_token stop);

#ifdef ORVEL_TEST_HOOKS
// Empties every game's slot, so a test starts as the process does.
void forget_catalog_caches_for_tests();
#endif

}  // namespace orvel::lethal_company
