/*
 * Turns the catalog's replies about one project into the records its page shows. The two commands,
 * one for the project and one for its releases, first check the calling window, then check what
 * goes into the request, fetch the reply and convert what belongs to the asked project. Conversion
 * trims and cuts texts, and keeps picture addresses only as catalog_cdn_url gives them. Nothing is
 * remembered between calls: the caller continues a release list by passing next_offset back as the
 * offset. list_project_releases does the fetching for the second command and does not check the
 * window itself.
 */
#include "mod_catalog/project_pages.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "core/http/http_client.hpp"
#include "core/json/json_writer.hpp"
#include "core/text/text.hpp"
#include "core/url/url.hpp"
#include "main/data_roots.hpp"
#include "mod_catalog/catalog_client.hpp"
#include "mod_catalog/search.hpp"
#include "modpacks/store.hpp"

namespace orvel::mod_catalog {
namespace {

std::string trimmed_and_cut(std::string_view text, std::size_t chars) {
  return core::sanitize_text(core::trim_white_space(text), chars);
}

bool holds(const std::vector<std::string>& texts, std::string_view wanted) {
  return std::find(texts.begin(), texts.end(), wanted) != texts.end();
}

// A missing value sorts before every present one.
template <class T>
int compare_optional(const std::optional<T>& a, const std::optional<T>& b) {
  // The flags count as 0 and 1, so none against 5 gives 0 - 1 = -1 and two missing values give 0,
  // a tie. Returning here also keeps the lines below from reading an empty optional.
  if (!a || !b) return static_cast<int>(a.has_value()) - static_cast<int>(b.has_value());
  if (*a < *b) return -1;
  return *b < *a ? 1 : 0;
}

// The release filters are sent as JSON lists even for one value: 1.21.1 becomes ["1.21.1"]. The
// JSON writer does the quoting, so the text must come in unquoted.
std::string single_text_list(std::string_view text) {
  std::string out;
  const std::string_view one[] = {text};
  core::write_string_list_json(out, one);
  return out;
}

// The match is exact, so an unknown or differently cased type gets the neutral "Version" and the
// release stays listed. The views point at literals and outlive the argument.
std::string_view channel_of(std::string_view version_type) {
  if (version_type == "release") return "Release";
  if (version_type == "beta") return "Beta";
  if (version_type == "alpha") return "Alpha";
  return "Version";
}

}  // namespace

// The count limits the input before any cleaning, so an emptied or repeated text still uses up a
// place: 30 texts with a count of 12 give the first 12, whatever they hold.
std::vector<std::string> clean_text_list(std::span<const std::string> texts, std::size_t count) {
  std::vector<std::string> out;
  const std::size_t taken = std::min(texts.size(), count);
  out.reserve(taken);
  for (std::size_t i = 0; i < taken; ++i) out.push_back(trimmed_and_cut(texts[i], 30));
  return out;
}

// Works on pointers so that sorting does not copy the pictures; they point into `gallery` and are
// used only during this call. Sorting comes before the duplicate check, so of two pictures with
// one address the earlier in page order is kept.
std::vector<GalleryImage> convert_gallery(std::span<const RawGalleryImage> gallery) {
  std::vector<const RawGalleryImage*> sorted;
  sorted.reserve(gallery.size());
  for (const auto& picture : gallery) sorted.push_back(&picture);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const RawGalleryImage* a, const RawGalleryImage* b) {
                     // The title decides only when the orderings tie, and two missing orderings
                     // tie as well. Orderings 2, none, 1 come out as none, 1, 2.
                     if (int by_order = compare_optional(a->ordering, b->ordering))
                       return by_order < 0;
                     // std::string compares its bytes as unsigned values.
                     return compare_optional(a->title, b->title) < 0;
                   });

  std::vector<GalleryImage> out;
  std::set<std::string, std::less<>> seen;
  for (const RawGalleryImage* picture : sorted) {
    // The cap counts kept pictures, not those looked at, so a dropped one leaves its place to a
    // later one.
    if (out.size() == kGalleryCap) break;
    auto url = catalog_cdn_url(picture->url);
    // Duplicates are found by the address catalog_cdn_url returned, not by the text in the reply.
    // The null test must come first because insert reads the value; the set keeps its own copy, so
    // the move below does not disturb it.
    if (!url || !seen.insert(*url).second) continue;
    GalleryImage image;
    image.url = std::move(*url);
    // Unlike the main address, a full-size one that is missing or not on the CDN does not drop the
    // picture.
    image.full_url = catalog_cdn_url(picture->raw_url);
    image.title = trimmed_and_cut(picture->title.value_or(""), 100);
    image.description = trimmed_and_cut(picture->description.value_or(""), 220);
    out.push_back(std::move(image));
  }
  return out;
}

// Nothing is trimmed here: "1.21.1" and "24w14a" pass, "1.21 " fails on its space and "snapshot"
// for want of a digit. This rule is wider than the search filter's, which stops at 28 bytes and
// refuses "_".
bool is_valid_game_version(std::string_view text) {
  if (text.empty() || text.size() > 40) return false;
  bool digit = false;
  for (char c : text) {
    const bool is_digit = c >= '0' && c <= '9';
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!(is_digit || letter || c == '+' || c == '-' || c == '.' || c == '_')) return false;
    digit = digit || is_digit;
  }
  return digit;
}

// The id must be equal byte for byte, so a reply that carries another id is refused even when its
// type fits.
bool project_matches(const RawProject& project, std::string_view id, Kind kind) {
  if (project.id != id) return false;
  if (project.project_type == catalog_project_type(kind)) return true;
  // This second chance is for data packs alone: a "mod" with the loaders "fabric" and "datapack"
  // passes here, one with "fabric" only does not. The raw loader list is searched, before
  // to_mod_project shortens it.
  return kind == Kind::datapack && project.project_type == "mod" &&
         holds(project.loaders, "datapack");
}

// The project reply holds no author, so that member keeps its default here; search hits do fill
// it.
ModProject to_mod_project(const RawProject& project) {
  ModProject out;
  out.id = project.id;
  out.title = trimmed_and_cut(project.title, 96);
  out.description = trimmed_and_cut(project.description, 420);
  out.icon_url = catalog_cdn_url(project.icon_url);
  out.downloads = project.downloads;
  out.categories = clean_text_list(project.categories, 12);
  out.loaders = clean_text_list(project.loaders, 12);
  // The catalog lists versions oldest first; the page shows the newest first.
  const std::vector<std::string> newest_first(project.game_versions.rbegin(),
                                              project.game_versions.rend());
  // The list is turned round before it is cut, so the newest ones survive: of 60 versions the
  // catalog's last 24 are kept, its very last one first.
  out.game_versions = clean_text_list(newest_first, 24);
  out.gallery = convert_gallery(project.gallery);
  return out;
}

orvel::expected<ModProject, std::string> minecraft_mod_project(const app::Window* window,
                                                               std::string_view id, Kind kind,
                                                               const core::HttpClient* client) {
  if (auto allowed = require_mod_browser_window(window); !allowed) {
    return orvel::make_unexpected(std::move(allowed).error());
  }
  // The id goes into the URL path unescaped, so it has to pass this check before the address is
  // put together.
  if (!is_catalog_id(id)) return fail(kInvalidModProject);
  auto project = get_mod_catalog_json<RawProject>(
      client, std::string(kCatalogApiBase) + "/project/" + std::string(id));
  if (!project) return orvel::make_unexpected(std::move(project).error());
  if (!project_matches(*project, id, kind)) return fail(kProjectNotOfCategory);
  return to_mod_project(*project);
}

orvel::expected<std::string, std::string> build_versions_request(std::string_view id,
                                                                 std::uint64_t offset) {
  // An offset of 4800 is still accepted and 4801 is not. A bad id and a bad offset share one
  // message.
  if (offset > kMaxOffset || !is_catalog_id(id)) return fail(kInvalidVersionPage);
  auto base =
      core::Url::parse(std::string(kCatalogApiBase) + "/project/" + std::string(id) + "/version");
  if (!base) return fail(kCatalogUnreachable);
  const std::pair<std::string, std::string> pairs[] = {
      {"limit", std::to_string(kReleasePageSize + 1)},
      {"offset", std::to_string(offset)},
  };
  // The result already holds a query, so further parameters are joined with "&", as
  // list_project_releases does.
  return base->href_without_fragment() + "?" + core::form_urlencode(pairs);
}

std::optional<ModVersion> to_mod_version(const RawVersion& release, std::string_view project_id,
                                         const std::optional<ReleaseFilter>& filter) {
  if (release.project_id != project_id || !is_catalog_id(release.id)) return std::nullopt;
  // Both values must be present, each as a whole text: the filter "1.21" does not fit a release
  // that lists only "1.21.1". The raw lists are used because the shown ones are cut in length and
  // number.
  if (filter && (!holds(release.game_versions, filter->game_version) ||
                 !holds(release.loaders, filter->loader))) {
    return std::nullopt;
  }
  ModVersion out;
  out.id = release.id;
  out.name = trimmed_and_cut(release.name, 100);
  out.number = trimmed_and_cut(release.version_number, 45);
  out.channel = channel_of(release.version_type);
  out.published = trimmed_and_cut(release.date_published, 36);
  out.game_versions = clean_text_list(release.game_versions, 100);
  out.loaders = clean_text_list(release.loaders, 12);
  return out;
}

// The filter is applied twice, in the request and again on each release received, so a reply wider
// than what was asked adds nothing to the page.
orvel::expected<ModVersionPage, std::string> list_project_releases(
    std::string_view id, std::uint64_t offset, const std::optional<ReleaseFilter>& filter,
    const core::HttpClient* client) {
  auto url = build_versions_request(id, offset);
  if (!url) return orvel::make_unexpected(std::move(url).error());
  if (filter) {
    const std::pair<std::string, std::string> pairs[] = {
        {"game_versions", single_text_list(filter->game_version)},
        {"loaders", single_text_list(filter->loader)},
        {"include_changelog", "false"},
    };
    *url += "&" + core::form_urlencode(pairs);
  }
  auto releases = get_mod_catalog_json<RawVersionList>(client, *url);
  if (!releases) return orvel::make_unexpected(std::move(releases).error());

  ModVersionPage page;
  const std::size_t shown = std::min<std::size_t>(releases->size(), kReleasePageSize);
  // A release that does not fit is left out and not replaced, so a page can hold fewer than 20
  // releases, or none, and still have a next one.
  for (std::size_t i = 0; i < shown; ++i) {
    if (auto version = to_mod_version((*releases)[i], id, filter)) {
      page.versions.push_back(std::move(*version));
    }
  }
  // The step is the page size, not the number of releases kept: offset 40 with 21 received gives
  // 60 even if only 5 were kept. From 4780 the next is 4800, and from 4800 there is none. The
  // offset was bounded when the URL was built, so the sum cannot wrap.
  if (releases->size() > kReleasePageSize && offset + kReleasePageSize <= kMaxOffset) {
    page.next_offset = offset + kReleasePageSize;
  }
  return page;
}

orvel::expected<ModVersionPage, std::string> minecraft_mod_versions(
    const app::Window* window, std::string_view id, std::uint64_t offset,
    const std::optional<std::string>& pack_id, const core::HttpClient* client) {
  // This has to stay first: the window is dereferenced further down, and no modpack may be loaded
  // for a caller that was refused.
  if (auto allowed = require_mod_browser_window(window); !allowed) {
    return orvel::make_unexpected(std::move(allowed).error());
  }
  std::optional<ReleaseFilter> filter;
  if (pack_id) {
    auto roots = app::trusted_window_data_roots(*window);
    if (!roots) return orvel::make_unexpected(std::move(roots).error());
    auto modpack = modpacks::load_modpack(roots->local, roots->existing, *pack_id);
    if (!modpack) return orvel::make_unexpected(std::move(modpack).error());
    // The catalog's loader names are lower case and compared exactly, so a pack that says "Fabric"
    // would match nothing without this.
    std::string loader = core::ascii_lowercase(modpack->summary.loader);
    const std::string& version = modpack->summary.game_version;
    // An unusable loader or version ends the command; going on without a filter would list
    // releases that may not fit the pack.
    if (!is_catalog_mod_loader(loader) || !is_valid_game_version(version)) {
      return fail(kNoSupportedLoaderOrVersion);
    }
    filter = ReleaseFilter{version, std::move(loader)};
  }
  // Without a pack id the filter is still empty here and releases for every version and loader are
  // listed.
  return list_project_releases(id, offset, filter, client);
}

}  // namespace orvel::mod_catalog
