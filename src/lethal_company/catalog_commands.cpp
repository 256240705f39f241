/*
 * Answers two catalog commands from a listing that load_catalog provides. lc_catalog filters the
 * packages by a folded query, orders the matches and converts one page of them; lc_versions finds
 * one package by its exact full name and adds the version numbers that may be installed. Both read
 * their arguments first, then take the listing, then write JSON text into one string. The
 * searching functions work on a ListingData passed in and keep no state of their own.
 */
#include "lethal_company/catalog_commands.hpp"

#include <algorithm>
#include <utility>

#include "core/json/json_writer.hpp"
#include "core/text/text.hpp"
#include "lethal_company/arguments.hpp"
#include "lethal_company/catalog_loader.hpp"
#include "lethal_company/thunderstore_urls.hpp"
#include "main/command_application.hpp"
#include "main/command_table.hpp"

namespace orvel::lethal_company {
namespace {

using app::CommandContext;
using app::CommandResult;
using app::CommandValue;

// The name as it is searched: ASCII letters lowered, "_" read as a space.
bool contains_folded(std::string_view haystack, std::string_view needle) {
  if (needle.size() > haystack.size()) return false;
  // Only the haystack is folded here, so the needle must arrive lowered already, as catalog_needle
  // makes it. The name "More_Company" matches the needle "more company".
  const auto fold = [](char c) { return c == '_' ? ' ' : core::ascii_lowercase(c); };
  for (std::size_t at = 0; at + needle.size() <= haystack.size(); ++at) {
    std::size_t i = 0;
    while (i < needle.size() && fold(haystack[at + i]) == needle[i]) ++i;
    if (i == needle.size()) return true;
  }
  return false;
}

Game chosen(const std::optional<Game>& game) {
  return game.value_or(Game::lethal_company);
}

// Arguments are read in a fixed order and the first bad one is reported, before anything is
// loaded.
CommandResult lc_catalog(CommandContext& ctx) {
  (void)app::extract_app_arg(ctx);
  auto query = app::extract_string_arg(ctx, "query");
  if (!query) return app::reject_wrapped(query.error());
  auto sort = app::extract_string_arg(ctx, "sort");
  if (!sort) return app::reject_wrapped(sort.error());
  auto offset = app::extract_integer_arg(ctx, "offset");
  if (!offset) return app::reject_wrapped(offset.error());
  auto refresh = app::extract_bool_arg(ctx, "refresh");
  if (!refresh) return app::reject_wrapped(refresh.error());
  auto game = extract_game_arg(ctx);
  if (!game) return app::reject_wrapped(game.error());
  const std::string cut = core::truncate_chars(*query, kQueryChars);
  auto listing = load_catalog(chosen(*game), *refresh);
  if (!listing) return app::reject(listing.error());
  return CommandValue::json(encode_catalog_page(search_catalog(**listing, cut, *sort, *offset)));
}

CommandResult lc_versions(CommandContext& ctx) {
  (void)app::extract_app_arg(ctx);
  auto full_name = app::extract_string_arg(ctx, "fullName");
  if (!full_name) return app::reject_wrapped(full_name.error());
  auto game = extract_game_arg(ctx);
  if (!game) return app::reject_wrapped(game.error());
  auto found = find_listed_package(chosen(*game), *full_name);
  if (!found) return app::reject(found.error());
  return CommandValue::json(encode_package_versions(*found));
}

}  // namespace

// The cut comes before the trim, so leading blanks count towards the 100 characters: 100 spaces
// followed by "mod" give an empty needle, which search_catalog treats as no filter.
std::string catalog_needle(std::string_view query) {
  return core::ascii_lowercase(core::trim_white_space(core::truncate_chars(query, kQueryChars)));
}

bool matches_catalog_query(const ThunderstoreIndexPackage& package, std::string_view needle) {
  return contains_folded(package.full_name, needle) || contains_folded(package.name, needle);
}

CatalogPage search_catalog(const ListingData& listing, std::string_view query,
                           std::string_view sort, std::uint64_t offset) {
  const std::string needle = catalog_needle(query);
  // Matches are ordered by what their records would hold, and only the page is converted: the
  // order and the total are the same as converting every match first.
  struct Match {
    // Points into the listing's packages, so the listing must not change while the matches are in
    // use.
    const ThunderstoreIndexPackage* package;
    std::uint64_t downloads;
    std::string_view updated_at;
  };
  std::vector<Match> matches;
  for (const ThunderstoreIndexPackage& package : listing.packages) {
    if (!needle.empty() && !matches_catalog_query(package, needle)) continue;
    // A package with no offered version is left out of the total as well, so the total agrees with
    // what paging can reach.
    const ThunderstoreIndexVersion* chosen = offered_version(package);
    if (!chosen) continue;
    matches.push_back({&package, offered_downloads(package), offered_updated_at(package, *chosen)});
  }
  // std::string_view compares as unsigned bytes, a prefix first.
  if (sort == "updated") {
    std::stable_sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) {
      // Equal dates fall back to the full name, ascending, so the order does not shift between two
      // page requests on one listing.
      if (a.updated_at != b.updated_at) return a.updated_at > b.updated_at;
      return a.package->full_name < b.package->full_name;
    });
  } else {
    std::stable_sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) {
      if (a.downloads != b.downloads) return a.downloads > b.downloads;
      return a.package->full_name < b.package->full_name;
    });
  }
  CatalogPage page;
  page.total = matches.size();
  // An offset at or past the end gives an empty page that still carries the total. With 100
  // matches and offset 96, from is 96 and to is min(100, 144) = 100, so four packages are
  // returned.
  if (offset < matches.size()) {
    const std::size_t from = static_cast<std::size_t>(offset);
    const std::size_t to = std::min(matches.size(), from + kCatalogPageSize);
    for (std::size_t i = from; i < to; ++i) {
      // The dereference relies on a value for each package that offered_version accepted; the two
      // rules must stay in step.
      page.packages.push_back(*catalog_package_from_index(*matches[i].package));
    }
  }
  return page;
}

// Keeps the listing's order and drops a version that is inactive or whose download address is
// refused; the result may be empty.
std::vector<std::string> listed_version_numbers(
    std::span<const ThunderstoreIndexVersion> versions) {
  std::vector<std::string> out;
  for (const ThunderstoreIndexVersion& v : versions) {
    if (v.is_active() && is_listed_package_download_url(v.download_url())) {
      out.emplace_back(v.version_number());
    }
  }
  return out;
}

orvel::expected<PackageVersions, std::string> find_in_listing(const ListingData& listing,
                                                              std::string_view full_name) {
  const auto found =
      std::find_if(listing.packages.begin(), listing.packages.end(),
                   [&](const ThunderstoreIndexPackage& p) { return p.full_name == full_name; });
  if (found == listing.packages.end()) {
    return orvel::make_unexpected(std::string("This mod is unavailable."));
  }
  auto converted = catalog_package_from_index(*found);
  // The package is in the listing but converts to nothing, which gets its own sentence, apart from
  // a name that was not found.
  if (!converted) return orvel::make_unexpected(std::string("This mod is no longer listed."));
  return PackageVersions{std::move(*converted), listed_version_numbers(found->versions)};
}

orvel::expected<PackageVersions, std::string> find_listed_package(Game game,
                                                                  std::string_view full_name) {
  // No refresh is asked for, so a recent copy is reused and an older one may answer when the fetch
  // fails.
  auto listing = load_catalog(game, false);
  if (!listing) return orvel::make_unexpected(std::move(listing).error());
  return find_in_listing(**listing, full_name);
}

std::string encode_catalog_page(const CatalogPage& page) {
  std::string out = "{\"packages\":[";
  for (std::size_t i = 0; i < page.packages.size(); ++i) {
    if (i != 0) out += ',';
    write_package_json(out, page.packages[i]);
  }
  out += "],\"total\":";
  // This counts all matches, not the packages in this page, so a reader can tell whether more
  // pages follow.
  out += std::to_string(page.total);
  out += '}';
  return out;
}

std::string encode_package_versions(const PackageVersions& versions) {
  std::string out = "{\"package\":";
  write_package_json(out, versions.package);
  out += ",\"versions\":";
  core::write_string_list_json(out, std::span<const std::string>(versions.versions));
  out += '}';
  return out;
}

orvel::expected<void, std::string> install_catalog_commands(app::CommandApplication& app) {
  // A failure here returns at once, and lc_versions is then not registered either.
  if (auto added = app.commands().register_async("lc_catalog", lc_catalog); !added) return added;
  return app.commands().register_async("lc_versions", lc_versions);
}

}  // namespace orvel::lethal_company
