/*
 * Builds the list of game versions offered for a loader and keeps the last good list per loader in
 * memory. A load first tries a fresh stored list, then downloads the game's version manifest and
 * filters it by what the loader's own metadata supports, and falls back to a stored list of any
 * age when that yields nothing. The free functions at the end share one lazily created service, so
 * its options have to be set before its first use. The mutexes cover the stored entries and that
 * shared service, not the downloads.
 */
#include "minecraft_versions/version_lists.hpp"

#include <algorithm>
#include <memory>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/launch_commands/launcher_identity.hpp"
#include "commands/launch_commands/redirect_policies.hpp"
#include "core/json/json_record.hpp"
#include "core/text/text.hpp"
#include "core/text/utf8.hpp"

namespace orvel::minecraft_versions {

// ---- the documents as read here ----

struct VersionListManifest {
  std::vector<Version> versions;
};

// One element of the array that read_loader_game_versions parses; the string is moved out right
// after parsing.
struct LoaderVersion {
  std::string version;
};

namespace {

using core::json_field;
using core::JsonCursor;
using core::JsonField;
using core::JsonPresence;
using core::JsonResult;

constexpr JsonField<Version> kVersionFields[] = {
    json_field<&Version::id>("id", JsonPresence::required),
    json_field<&Version::type>("type", JsonPresence::required),
};
constexpr JsonField<VersionListManifest> kManifestFields[] = {
    json_field<&VersionListManifest::versions>("versions", JsonPresence::required),
};
constexpr JsonField<LoaderVersion> kLoaderVersionFields[] = {
    json_field<&LoaderVersion::version>("version", JsonPresence::required),
};

}  // namespace

JsonResult<void> json_read_into(JsonCursor& c, Version& out) {
  return core::read_record(c, {.expecting = "struct Version", .fields = kVersionFields}, out);
}
JsonResult<void> json_read_into(JsonCursor& c, VersionListManifest& out) {
  return core::read_record(
      c, {.expecting = "struct VersionListManifest", .fields = kManifestFields}, out);
}
JsonResult<void> json_read_into(JsonCursor& c, LoaderVersion& out) {
  return core::read_record(c, {.expecting = "struct LoaderVersion", .fields = kLoaderVersionFields},
                           out);
}

namespace {

using launch_commands::GameServiceHosts;

bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

// Matched exactly, including case. fetch_list has no branch for "Vanilla" and would treat an
// unknown name the same way, so load_version_list checks against this table first.
constexpr std::string_view kLoaders[] = {"Vanilla", "Fabric", "Quilt", "Forge", "NeoForge"};

// The base addresses carry no trailing slash because fetch_maven_versions appends
// "/maven-metadata.xml" itself.
std::string forge_base(const GameServiceHosts& h) {
  return fmt::format("https://{}/net/minecraftforge/forge", h.forge_maven);
}
std::string neoforge_base(const GameServiceHosts& h) {
  return fmt::format("https://{}/releases/net/neoforged/neoforge", h.neoforge_maven);
}
// Consulted for game version 1.20.1 alone; fetch_list uses neoforge_base for the other ids.
std::string legacy_neoforge_base(const GameServiceHosts& h) {
  return fmt::format("https://{}/releases/net/neoforged/forge", h.neoforge_maven);
}

// The game versions a Fabric or Quilt metadata service lists.
orvel::expected<std::unordered_set<std::string>, std::string> loader_game_list(
    const core::HttpClient& client, const std::string& url, const GameServiceHosts& hosts) {
  auto bytes = launch_commands::fetch_game_bytes(client, url, launch_commands::kDocumentCap, hosts);
  if (!bytes) return orvel::make_unexpected(std::move(bytes).error());
  auto list = read_loader_game_versions(*bytes);
  // A fetch error passes through with its own text, while a body that does not parse becomes the
  // general message.
  if (!list) return fail(kVersionsUnavailable);
  std::unordered_set<std::string> versions;
  for (std::string& version : *list) versions.insert(std::move(version));
  return versions;
}

}  // namespace

JsonResult<std::vector<Version>> read_manifest_versions(std::string_view bytes) {
  auto manifest = core::read_json_document<VersionListManifest>(bytes);
  if (!manifest) return orvel::make_unexpected(std::move(manifest).error());
  return std::move(manifest->versions);
}

// Keeps the document's order and any duplicates; loader_game_list drops both by moving the result
// into a set.
JsonResult<std::vector<std::string>> read_loader_game_versions(std::string_view bytes) {
  auto list = core::read_json_document<std::vector<LoaderVersion>>(bytes);
  if (!list) return orvel::make_unexpected(std::move(list).error());
  std::vector<std::string> versions;
  versions.reserve(list->size());
  for (LoaderVersion& entry : *list) versions.push_back(std::move(entry.version));
  return versions;
}

// Accepts 1 to 40 bytes of ASCII letters, digits, '+', '-', '.' and '_', with at least one digit.
// "1.20.1" passes; "latest" fails for want of a digit.
bool is_valid_version_id(std::string_view id) {
  if (id.empty() || id.size() > 40) return false;
  bool digit = false;
  for (char c : id) {
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!(letter || is_ascii_digit(c) || c == '+' || c == '-' || c == '.' || c == '_'))
      return false;
    digit = digit || is_ascii_digit(c);
  }
  return digit;
}

// Collects the game part of each "game-build" entry by scanning for tags rather than parsing XML.
// "1.20.1-47.2.0" yields "1.20.1"; the set merges the many builds of one game version.
std::set<std::string> forge_game_versions(std::string_view metadata) {
  constexpr std::string_view open = "<version>";
  constexpr std::string_view close = "</version>";
  std::set<std::string> games;
  std::size_t at = metadata.find(open);
  while (at != std::string_view::npos) {
    std::size_t start = at + open.size();
    std::size_t next = metadata.find(open, start);
    // The piece ends at the next opening tag, or at the end of the text for the last one, so an
    // entry without a closing tag cannot swallow its neighbour.
    std::string_view piece =
        metadata.substr(start, next == std::string_view::npos ? next : next - start);
    std::size_t end = piece.find(close);
    if (end != std::string_view::npos) piece = piece.substr(0, end);
    std::string entry = core::trim_white_space(piece);
    std::size_t dash = entry.rfind('-');
    // Requires text after the last dash: all_of is true for an empty range, so "1.20.1-" would
    // otherwise count as having a numeric build.
    if (dash != std::string::npos && dash + 1 < entry.size()) {
      std::string_view build = std::string_view(entry).substr(dash + 1);
      bool numeric = std::all_of(build.begin(), build.end(),
                                 [](char c) { return is_ascii_digit(c) || c == '.'; });
      // An entry whose last part is not digits and dots is skipped: "1.20.1-47.2.0-beta" is tested
      // on "beta" and adds nothing.
      if (numeric) games.insert(entry.substr(0, dash));
    }
    at = next;
  }
  return games;
}

orvel::expected<std::string, std::string> fetch_maven_versions(const core::HttpClient& client,
                                                               std::string_view base,
                                                               const GameServiceHosts& hosts) {
  auto bytes = launch_commands::fetch_game_bytes(client, fmt::format("{}/maven-metadata.xml", base),
                                                 launch_commands::kMavenMetadataCap, hosts);
  if (!bytes) return orvel::make_unexpected(std::move(bytes).error());
  // A successful download can still be some other document, so text without a single version tag
  // is refused here instead of being read as an empty list.
  if (!core::is_valid_utf8(*bytes) || bytes->find("<version>") == std::string::npos) {
    return fail(kVersionsUnavailable);
  }
  return std::move(*bytes);
}

VersionListService::VersionListService(VersionListOptions options) : options_(std::move(options)) {}

std::chrono::steady_clock::time_point VersionListService::now() const {
  return options_.clock ? options_.clock() : std::chrono::steady_clock::now();
}

std::optional<VersionList> VersionListService::cached_version_list(std::string_view loader,
                                                                   bool fresh_only) const {
  // The clock may be a function supplied through the options, so it is called before the lock is
  // taken.
  const auto at = now();
  std::lock_guard lock(mutex_);
  auto it = entries_.find(loader);
  if (it == entries_.end()) return std::nullopt;
  if (fresh_only) {
    auto age = std::chrono::duration_cast<std::chrono::seconds>(at - it->second.stored_at);
    // The age is cut down to whole seconds, so a list is fresh strictly below the limit. With a
    // limit of 300 s, an age of 299.9 s counts as 299 and passes, while 300 s does not.
    if (age.count() > kVersionListFreshFor.count() - 1) return std::nullopt;
  }
  // The cached flag marks a fallback, not every stored answer: a hit under fresh_only reports
  // false, and a lookup that ignores age reports true even if the entry is recent.
  return VersionList{it->second.versions, !fresh_only};
}

// Downloads and filters without touching entries_, so it needs no lock. The manifest supplies the
// ids, types and order; loader metadata can only remove versions, never add them. A successful
// result may be empty, which load_version_list handles.
orvel::expected<std::vector<Version>, std::string> VersionListService::fetch_list(
    std::string_view loader) const {
  const GameServiceHosts& hosts = options_.hosts;
  core::HttpClientSettings settings;
  settings.user_agent =
      fmt::format("{}/{}", launch_commands::kLauncherName, launch_commands::kLauncherVersion);
  settings.connect_timeout = options_.connect_timeout;
  settings.total_timeout = options_.total_timeout;
  settings.redirect_policy = launch_commands::make_version_list_redirect_policy(hosts);
  auto client = core::HttpClient::create(std::move(settings));
  if (!client) return fail(kVersionsUnavailable);

  auto manifest_bytes = launch_commands::fetch_game_bytes(
      *client, launch_commands::version_manifest_url(hosts), launch_commands::kDocumentCap, hosts);
  if (!manifest_bytes) return orvel::make_unexpected(std::move(manifest_bytes).error());
  auto manifest = read_manifest_versions(*manifest_bytes);
  manifest_bytes->clear();
  if (!manifest || manifest->empty()) return fail(kVersionsUnavailable);

  // The default keeps everything, which is the Vanilla case. The sets and texts below are declared
  // outside the branches because the lambdas capture them by reference and run later, in the final
  // loop.
  std::function<bool(const std::string&)> keeps = [](const std::string&) { return true; };
  std::unordered_set<std::string> listed;
  std::set<std::string> forge;
  std::string neoforge_metadata, legacy_metadata;
  if (loader == "Fabric" || loader == "Quilt") {
    std::string url = loader == "Fabric"
                          ? fmt::format("https://{}/v2/versions/game", hosts.fabric_meta)
                          : fmt::format("https://{}/v3/versions/game", hosts.quilt_meta);
    auto games = loader_game_list(*client, url, hosts);
    if (!games) return orvel::make_unexpected(std::move(games).error());
    listed = std::move(*games);
    keeps = [&listed](const std::string& id) { return listed.count(id) > 0; };
  } else if (loader == "Forge") {
    auto text = fetch_maven_versions(*client, forge_base(hosts), hosts);
    if (!text) return orvel::make_unexpected(std::move(text).error());
    forge = forge_game_versions(*text);
    keeps = [&forge](const std::string& id) { return forge.count(id) > 0; };
  } else if (loader == "NeoForge") {
    // Without this function the NeoForge metadata cannot be matched to game versions, so the call
    // ends before fetching it.
    if (!options_.neoforge_versions_for_game) return fail(kVersionsUnavailable);
    // Both documents are needed: if either fails, the whole list fails rather than coming out with
    // versions missing.
    auto first = fetch_maven_versions(*client, neoforge_base(hosts), hosts);
    if (!first) return orvel::make_unexpected(std::move(first).error());
    auto second = fetch_maven_versions(*client, legacy_neoforge_base(hosts), hosts);
    if (!second) return orvel::make_unexpected(std::move(second).error());
    neoforge_metadata = std::move(*first);
    legacy_metadata = std::move(*second);
    keeps = [&](const std::string& id) {
      const std::string& metadata = id == "1.20.1" ? legacy_metadata : neoforge_metadata;
      return !options_.neoforge_versions_for_game(metadata, id).empty();
    };
  }

  std::vector<Version> kept;
  std::unordered_set<std::string> seen;
  for (Version& v : *manifest) {
    // The loader test comes last, so malformed ids and repeats of a kept id never reach it. For
    // duplicates the first manifest entry wins.
    if (!is_valid_version_id(v.id) || seen.count(v.id) || !keeps(v.id)) continue;
    // The id has to be copied into the set before the next line moves the version away.
    seen.insert(v.id);
    kept.push_back(std::move(v));
  }
  return kept;
}

// With refresh set, only the first lookup is skipped; a stored list still serves as the fallback
// if the download fails. No lock is held while fetching, so simultaneous calls may each download,
// and the last to finish sets the entry.
orvel::expected<VersionList, std::string> VersionListService::load_version_list(
    std::string_view loader, bool refresh) {
  if (std::find(std::begin(kLoaders), std::end(kLoaders), loader) == std::end(kLoaders)) {
    return fail(kUnsupportedLoader);
  }
  if (!refresh) {
    if (auto fresh = cached_version_list(loader, true)) return std::move(*fresh);
  }
  auto versions = fetch_list(loader);
  // The specific error from fetch_list is dropped here; callers see the general message, and only
  // when nothing is stored.
  if (!versions) {
    if (auto stored = cached_version_list(loader, false)) return std::move(*stored);
    return fail(kVersionsUnavailable);
  }
  // An empty result is not stored, so it cannot replace an earlier usable list.
  if (versions->empty()) {
    if (auto stored = cached_version_list(loader, false)) return std::move(*stored);
    return fail(kNoVersionsForLoader);
  }
  // Read after the download, so the time spent fetching does not count towards the list's age.
  const auto stored_at = now();
  {
    std::lock_guard lock(mutex_);
    // The entry takes a copy, because the return below moves the same vector into the answer.
    entries_.insert_or_assign(std::string(loader), Entry{stored_at, *versions});
  }
  return VersionList{std::move(*versions), false};
}

namespace {

// Guards both variables below, so that configuring and first use cannot overlap.
std::mutex default_mutex;
std::optional<VersionListOptions> default_options;
std::unique_ptr<VersionListService> default_service;

}  // namespace

// Creates the service on the first call and consumes the configured options, if there are any. The
// service is not replaced afterwards, so the returned reference stays usable once the lock is
// released.
VersionListService& default_version_list_service() {
  std::lock_guard lock(default_mutex);
  if (!default_service) {
    default_service = std::make_unique<VersionListService>(
        default_options ? std::move(*default_options) : VersionListOptions{});
  }
  return *default_service;
}

// Before the service exists, a later call replaces the options of an earlier one. Afterwards it
// changes nothing and answers false; even a cached_version_list lookup through the free function
// is enough to create the service.
bool configure_default_version_list_service(VersionListOptions options) {
  std::lock_guard lock(default_mutex);
  if (default_service) return false;
  default_options = std::move(options);
  return true;
}

orvel::expected<VersionList, std::string> load_version_list(std::string_view loader, bool refresh) {
  return default_version_list_service().load_version_list(loader, refresh);
}

std::optional<VersionList> cached_version_list(std::string_view loader, bool fresh_only) {
  return default_version_list_service().cached_version_list(loader, fresh_only);
}

// The ordered JSON type writes keys in insertion order: "versions" before "cached", and "id"
// before "type".
std::string encode_version_list(const VersionList& list) {
  nlohmann::ordered_json versions = nlohmann::ordered_json::array();
  for (const Version& v : list.versions) {
    versions.push_back(nlohmann::ordered_json{{"id", v.id}, {"type", v.type}});
  }
  nlohmann::ordered_json out;
  out["versions"] = std::move(versions);
  out["cached"] = list.cached;
  // Writes compact JSON. The replace handler substitutes invalid UTF-8 with the replacement
  // character, where the default handler would throw.
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

orvel::expected<VersionList, std::string> minecraft_modpack_versions(
    const CallerCheck& check_caller, std::string_view loader, bool refresh,
    VersionListService& service) {
  // Runs before the service is used, so a refused caller causes neither a download nor a cache
  // read. An empty function skips the check.
  if (check_caller) {
    auto allowed = check_caller();
    if (!allowed) return orvel::make_unexpected(std::move(allowed).error());
  }
  return service.load_version_list(loader, refresh);
}

}  // namespace orvel::minecraft_versions
