/*
 * Turns the search filters into one catalog request and the reply into a page of projects. The
 * filters are checked while the URL is built, so a bad one fails before anything is sent. The kind
 * is used twice, as a facet of the request and again on each hit that comes back. Dropped hits
 * shorten the page but do not change the total or the next offset, which follow the catalog's own
 * counting.
 */
#include "mod_catalog/search.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/json/json_writer.hpp"
#include "core/text/text.hpp"
#include "core/url/url.hpp"
#include "mod_catalog/catalog_client.hpp"

namespace orvel::mod_catalog {
namespace {

bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_version_filter_char(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' ||
         c == '-' || c == '.';
}

// "1.21.1" passes, "latest" fails for want of a digit and "1_21" on its underscore. Empty text
// fails too, so the caller must treat it as "no filter" beforehand.
bool is_version_filter(std::string_view text) {
  if (text.size() > kVersionFilterBytes) return false;
  return std::all_of(text.begin(), text.end(), is_version_filter_char) &&
         std::any_of(text.begin(), text.end(), is_ascii_digit);
}

// The catalog's index for the wanted order; "relevance" without text would rank nothing.
std::string_view choose_index(std::string_view sort, bool query_empty) {
  if (sort == "newest") return "newest";
  if (sort == "updated") return "updated";
  if (sort == "relevance" && !query_empty) return "relevance";
  // An unknown order ends up here instead of failing, as does "relevance" without a query.
  return "downloads";
}

std::string trimmed_and_cut(std::string_view text, std::size_t chars) {
  return core::sanitize_text(core::trim_white_space(text), chars);
}

}  // namespace

// Case matters, so a caller whose loader may be written otherwise has to lower-case it first, as
// the release list does for a modpack.
bool is_catalog_mod_loader(std::string_view loader) {
  return loader == "forge" || loader == "quilt" || loader == "fabric" || loader == "neoforge" ||
         loader == "liteloader";
}

orvel::expected<std::string, std::string> build_search_request(const Filters& filters) {
  if (filters.offset > kMaxOffset) return fail(kNoMoreResults);

  std::vector<std::string> facets;
  facets.push_back("project_type:" + std::string(catalog_project_type(filters.kind)));
  // Trimming comes before the empty test, so a field of spaces means no version filter, not a bad
  // one.
  const std::string version = core::trim_white_space(filters.game_version);
  if (!version.empty()) {
    if (!is_version_filter(version)) return fail(kBadVersionFilter);
    facets.push_back("versions:" + version);
  }
  // For the other kinds a loader left in the filters is ignored, even an unsupported one.
  if (filters.kind == Kind::mod && !filters.loader.empty()) {
    if (!is_catalog_mod_loader(filters.loader)) return fail(kUnsupportedModLoader);
    facets.push_back("categories:" + filters.loader);
  }

  // The order is chosen from the trimmed query, so "relevance" with a query of spaces becomes
  // "downloads".
  const std::string trimmed_query = core::trim_white_space(filters.query);
  const std::string_view index = choose_index(filters.sort, trimmed_query.empty());

  auto base = core::Url::parse(std::string(kCatalogApiBase) + "/search");
  if (!base) return fail(kCatalogUnreachable);

  // Each facet gets a list of its own inside the outer list, giving for instance
  // [["project_type:…"],["versions:1.21.1"],["categories:fabric"]]. The writer appends to the
  // text, so only the outer brackets and the commas between lists are added by hand.
  std::string facets_json = "[";
  for (std::size_t i = 0; i < facets.size(); ++i) {
    if (i > 0) facets_json += ',';
    core::write_string_list_json(facets_json, std::span<const std::string>(&facets[i], 1));
  }
  facets_json += ']';

  const std::pair<std::string, std::string> pairs[] = {
      {"query", core::sanitize_text(trimmed_query, kQueryChars)},
      {"facets", std::move(facets_json)},
      {"index", std::string(index)},
      {"offset", std::to_string(filters.offset)},
      {"limit", std::to_string(kSearchPageSize)},
  };
  return base->href_without_fragment() + "?" + core::form_urlencode(pairs);
}

// The types must equal the catalog's name for the kind exactly. The id is tested as well because a
// project is later asked for by it, and minecraft_mod_project refuses one that is not a catalog
// id.
bool hit_matches_kind(Kind kind, const RawHit& hit) {
  const std::string_view type = catalog_project_type(kind);
  const bool of_kind = hit.project_type == type ||
                       std::find(hit.all_project_types.begin(), hit.all_project_types.end(),
                                 type) != hit.all_project_types.end();
  return of_kind && is_catalog_id(hit.project_id);
}

// A hit fills only part of the record; categories, loaders, game versions and gallery keep their
// defaults until the project itself is fetched.
ModProject to_mod_project_hit(const RawHit& hit) {
  ModProject project;
  project.id = hit.project_id;
  project.title = trimmed_and_cut(hit.title, 96);
  project.description = trimmed_and_cut(hit.description, 420);
  project.author = trimmed_and_cut(hit.author, 45);
  project.icon_url = catalog_cdn_url(hit.icon_url);
  project.downloads = hit.downloads;
  return project;
}

std::optional<std::uint64_t> search_next_offset(std::uint64_t offset, std::size_t hits,
                                                std::uint64_t total_hits) {
  // offset is at most kMaxOffset here, so the sum cannot wrap.
  const std::uint64_t next = offset + std::min<std::uint64_t>(hits, kSearchPageSize);
  // With 60 in total, offset 24 and 24 hits give 48; offset 48 and 12 hits give 60, which is not
  // below the total, so the list ends. The first test stops at a reply without hits, which would
  // otherwise lead back to the same page.
  if (next > offset && next < total_hits && next <= kMaxOffset) return next;
  return std::nullopt;
}

orvel::expected<ModSearchPage, std::string> search_minecraft_mods(const app::Window* window,
                                                                  const Filters& filters,
                                                                  const core::HttpClient* client) {
  if (auto allowed = require_mod_browser_window(window); !allowed) {
    return orvel::make_unexpected(std::move(allowed).error());
  }
  auto url = build_search_request(filters);
  if (!url) return orvel::make_unexpected(std::move(url).error());
  auto reply = get_mod_catalog_json<RawSearch>(client, *url);
  if (!reply) return orvel::make_unexpected(std::move(reply).error());

  ModSearchPage page;
  // Should the reply hold more hits than the 24 asked for, the rest is ignored here and in the
  // next offset alike.
  const std::size_t taken = std::min<std::size_t>(reply->hits.size(), kSearchPageSize);
  for (std::size_t i = 0; i < taken; ++i) {
    const RawHit& hit = reply->hits[i];
    if (hit_matches_kind(filters.kind, hit)) page.projects.push_back(to_mod_project_hit(hit));
  }
  // This is the catalog's count, so it can exceed the number of projects the pages show when hits
  // are dropped.
  page.total = reply->total_hits;
  page.next_offset = search_next_offset(filters.offset, reply->hits.size(), reply->total_hits);
  return page;
}

}  // namespace orvel::mod_catalog
