/*
 * Turns a search or a mod id into a GraphQL request and its answer into checked records, treating
 * the answer as data that may lack a field or hold the wrong type. A search goes through
 * nexus_search_variables, nexus_graphql and read_search_page; a single mod goes through
 * fetch_nexus_mod, nexus_graphql and read_mod_details. Both readers drop entries that
 * parse_nexus_mod or parse_nexus_file refuses and keep the rest, so one bad entry does not fail
 * the whole answer. No state is held between calls; paging works only through the offset handed
 * back in next_offset.
 */
#include "rdr2_nexus/catalog.hpp"

#include <algorithm>
#include <limits>

#include "core/text/text.hpp"
#include "core/text/utf8.hpp"

namespace orvel::rdr2_nexus {
namespace {

using Json = nlohmann::ordered_json;

// Null for a missing key and for a value that is not an object, so callers can look up fields
// without checking the type first. The pointer leads into `object` and is good only while that
// value lives unchanged.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// A JSON number written as a non-negative integer: fractions, exponents, negatives and integers
// past 64 bits are read as other kinds of number and do not count.
std::optional<std::uint64_t> whole_number(const Json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  // A value built in memory rather than read from text may hold a non-negative integer as signed.
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value->get<std::int64_t>());
  }
  return std::nullopt;
}

// Zero is no id, and the upper bound is tested before the cast: 4294967296 would otherwise be cut
// down to 0, and 4294967297 to 1.
std::optional<std::uint32_t> id_number(const Json* value) {
  auto number = whole_number(value);
  if (!number || *number == 0 || *number > std::numeric_limits<std::uint32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(*number);
}

// Missing and non-text values become an empty string, so the caller decides whether an empty field
// matters. For a mod only an empty title does.
std::string clean_text(const Json* value, std::size_t limit) {
  if (value == nullptr || !value->is_string()) return {};
  return core::sanitize_text(value->get_ref<const std::string&>(), limit);
}

bool is_text(const Json* value, std::string_view expected) {
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == expected;
}

// Digits with an optional leading plus, as the catalogue sometimes writes big sizes.
std::optional<std::uint64_t> size_value(const Json* value) {
  if (auto number = whole_number(value)) return number;
  if (value == nullptr || !value->is_string()) return std::nullopt;
  std::string_view text = value->get_ref<const std::string&>();
  if (text.starts_with('+')) text.remove_prefix(1);
  // Catches both "" and a lone "+", which would otherwise pass through the loop untouched and
  // count as 0.
  if (text.empty()) return std::nullopt;
  std::uint64_t total = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // Anything past the largest accepted size is refused anyway; stop before it could overflow.
    if (total > kNexusMaxFileBytes) return std::nullopt;
    // The check above bounds `total` at 268435456 before this step, so the result is at most
    // 2684354569 and fits easily. It can therefore still exceed the accepted size, and
    // parse_nexus_file has to test the range itself.
    total = total * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return total;
}

// UPDATE and OPTIONAL share the middle rank, so read_mod_details mixes the two and orders them by
// id alone.
int category_rank(std::string_view category) {
  if (category == "MAIN") return 0;
  if (category == "OLD_VERSION") return 2;
  return 1;
}

}  // namespace

// The literal count of 30 must stay equal to kNexusPageSize: read_search_page moves the offset on
// by that constant, and a difference would skip or repeat mods between pages.
std::string nexus_search_query() {
  return "query($filter: ModsFilter, $sort: [ModsSort!], $offset: Int) { mods(filter: $filter, "
         "sort: $sort, count: 30, offset: $offset) { nodes { " +
         std::string(kModFields) + " } totalCount } }";
}

// The mod and its files are asked for in one request, so read_mod_details finds "mod" and
// "modFiles" side by side in the same data.
std::string nexus_mod_query() {
  return "query($modId: ID!, $game: ID!) { mod(modId: $modId, gameId: $game) { " +
         std::string(kModFields) +
         " } modFiles(modId: $modId, gameId: $game) { fileId name version category "
         "detectedFileExtension scannedV2 sizeInBytes } }";
}

Json to_json(const NexusModHit& hit) {
  Json out = Json::object();
  out["id"] = hit.id;
  out["title"] = hit.title;
  out["author"] = hit.author;
  out["summary"] = hit.summary;
  // The key is written even without an icon, as null, so the interface sees the same set of keys
  // for each hit.
  out["iconUrl"] = hit.icon_url ? Json(*hit.icon_url) : Json(nullptr);
  out["downloads"] = hit.downloads;
  out["directDownload"] = hit.direct_download;
  return out;
}

Json to_json(const NexusRelease& release) {
  Json out = Json::object();
  out["id"] = release.id;
  out["title"] = release.title;
  out["version"] = release.version;
  out["bytes"] = release.bytes;
  out["category"] = release.category;
  return out;
}

Json to_json(const NexusModDetails& details) {
  Json out = Json::object();
  out["project"] = to_json(details.project);
  Json releases = Json::array();
  for (const auto& release : details.releases) releases.push_back(to_json(release));
  out["releases"] = std::move(releases);
  return out;
}

Json to_json(const NexusSearchPage& page) {
  Json out = Json::object();
  Json projects = Json::array();
  for (const auto& hit : page.projects) projects.push_back(to_json(hit));
  out["projects"] = std::move(projects);
  // Null tells the interface that there is no further page to ask for.
  out["nextOffset"] = page.next_offset ? Json(*page.next_offset) : Json(nullptr);
  return out;
}

std::optional<NexusModHit> parse_nexus_mod(const Json& mod) {
  if (!is_text(member(mod, "status"), "published")) return std::nullopt;
  // The flag has to be present and false. A missing or non-boolean value refuses the mod instead
  // of counting as not adult.
  const Json* adult = member(mod, "adultContent");
  if (adult == nullptr || !adult->is_boolean() || adult->get<bool>()) return std::nullopt;
  auto id = id_number(member(mod, "modId"));
  if (!id) return std::nullopt;
  NexusModHit hit;
  hit.id = *id;
  hit.title = clean_text(member(mod, "name"), 100);
  if (hit.title.empty()) return std::nullopt;
  hit.author = clean_text(member(mod, "author"), 80);
  hit.summary = clean_text(member(mod, "summary"), 650);
  hit.icon_url = nexus_thumbnail_url(member(mod, "thumbnailUrl"));
  // From here a missing value only weakens the record: an unreadable count becomes 0, and an
  // unclear direct-download flag becomes false.
  hit.downloads = whole_number(member(mod, "downloads")).value_or(0);
  const Json* direct = member(mod, "directDownloadEnabled");
  hit.direct_download = direct != nullptr && direct->is_boolean() && direct->get<bool>();
  return hit;
}

std::optional<NexusRelease> parse_nexus_file(const Json& file) {
  const Json* category = member(file, "category");
  if (category == nullptr || !category->is_string()) return std::nullopt;
  const std::string& name = category->get_ref<const std::string&>();
  if (name != "MAIN" && name != "UPDATE" && name != "OPTIONAL" && name != "OLD_VERSION") {
    return std::nullopt;
  }
  if (!is_text(member(file, "scannedV2"), "VERIFIED")) return std::nullopt;
  // Only a text other than "zip", in any ASCII case, refuses the file here. A missing or null
  // extension lets it go on to the size and id checks.
  if (const Json* ext = member(file, "detectedFileExtension"); ext != nullptr && ext->is_string()) {
    if (!core::ascii_equals_ignore_case(ext->get_ref<const std::string&>(), "zip")) {
      return std::nullopt;
    }
  }
  auto bytes = size_value(member(file, "sizeInBytes"));
  if (!bytes || *bytes == 0 || *bytes > kNexusMaxFileBytes) return std::nullopt;
  auto id = id_number(member(file, "fileId"));
  if (!id) return std::nullopt;
  NexusRelease release;
  release.id = *id;
  release.title = clean_text(member(file, "name"), 100);
  release.version = clean_text(member(file, "version"), 48);
  release.bytes = *bytes;
  release.category = name;
  return release;
}

// Builds the variables that nexus_search_query declares, checking the input first so that a
// refused search sends nothing. The three fixed conditions narrow the results on the server;
// parse_nexus_mod checks status and adult content again on what comes back.
NexusResult<Json> nexus_search_variables(std::string_view query, std::uint32_t offset,
                                         std::string_view sort) {
  if (offset > kNexusLastOffset) return nexus_fail(kSearchOutOfRange);
  // Judged as given, before trimming: a trailing line break is still a control character.
  std::size_t chars = 0;
  std::size_t position = 0;
  while (position < query.size()) {
    const char32_t c = core::next_code_point(query, position);
    if (core::is_control_char(c)) return nexus_fail(kSearchOutOfRange);
    // Counts code points, not bytes, so 80 accented letters pass although they take more than 80
    // bytes. Outer spaces count too, because trimming comes later: 79 letters and two spaces are
    // refused.
    if (++chars > kNexusQueryMaxChars) return nexus_fail(kSearchOutOfRange);
  }
  const std::string text = core::trim_white_space(query);
  // Wraps one comparison as a list holding a single object, such as [{"op": "EQUALS", "value":
  // false}], the form each filter field below is given.
  auto condition = [](std::string_view op, Json value) {
    Json one = Json::object();
    one["op"] = std::string(op);
    one["value"] = std::move(value);
    return Json::array({std::move(one)});
  };
  Json filter = Json::object();
  filter["gameDomainName"] = condition("EQUALS", std::string(kNexusGameDomain));
  filter["adultContent"] = condition("EQUALS", false);
  filter["status"] = condition("EQUALS", "published");
  // With nothing left after trimming the name condition is left out, so an empty search lists the
  // game's mods instead of matching an empty name.
  if (!text.empty()) filter["nameStemmed"] = condition("MATCHES", text);
  std::string field;
  if (sort == "newest") {
    field = "createdAt";
  } else if (sort == "updated") {
    field = "updatedAt";
  } else if (sort == "downloads") {
    field = "downloads";
  } else {
    // An unknown sort name lands here too and is not an error. Relevance needs a text to compare
    // with, so a search without one goes by downloads.
    field = text.empty() ? "downloads" : "relevance";
  }
  Json direction = Json::object();
  direction["direction"] = "DESC";
  Json order = Json::object();
  order[field] = std::move(direction);
  Json variables = Json::object();
  variables["filter"] = std::move(filter);
  variables["sort"] = Json::array({std::move(order)});
  variables["offset"] = offset;
  return variables;
}

// Only a missing or non-list "nodes" is an error; an empty list gives an empty page. The page may
// hold fewer than 30 hits, since refused mods are not replaced.
NexusResult<NexusSearchPage> read_search_page(const Json& data, std::uint32_t offset) {
  const Json* mods = member(data, "mods");
  const Json* nodes = mods ? member(*mods, "nodes") : nullptr;
  if (nodes == nullptr || !nodes->is_array()) return nexus_fail(kCatalogUnreadable);
  NexusSearchPage page;
  const std::size_t taken = std::min<std::size_t>(nodes->size(), kNexusPageSize);
  for (std::size_t i = 0; i < taken; ++i) {
    if (auto hit = parse_nexus_mod((*nodes)[i])) page.projects.push_back(std::move(*hit));
  }
  // Added in 64 bits so that a large offset cannot wrap around. The offset moves by the full page
  // size and not by the number of hits kept, because the server counts the dropped mods as well.
  const std::uint64_t next = std::uint64_t{offset} + kNexusPageSize;
  auto total = whole_number(member(*mods, "totalCount"));
  // At offset 0 a total of 31 gives a next offset of 30, while a total of 30 gives none. Offset
  // 570 leads to 600, the last that nexus_search_variables accepts, and 600 leads nowhere. The raw
  // list is tested for emptiness, so a page whose mods were all dropped still leads on.
  if (total && *total > next && offset < kNexusLastOffset && !nodes->empty()) {
    page.next_offset = static_cast<std::uint32_t>(next);
  }
  return page;
}

NexusResult<NexusSearchPage> search_nexus_mods(std::string_view query, std::uint32_t offset,
                                               std::string_view sort) {
  auto variables = nexus_search_variables(query, offset, sort);
  if (!variables) return orvel::make_unexpected(std::move(variables).error());
  auto data = nexus_graphql(nexus_search_query(), *variables);
  if (!data) return orvel::make_unexpected(std::move(data).error());
  return read_search_page(*data, offset);
}

// The project is judged before the files, so a mod that may not be shown fails as unavailable
// whatever its file list holds. The id must also match the one asked for, so another mod's record
// is not shown in its place.
NexusResult<NexusModDetails> read_mod_details(const Json& data, std::uint32_t mod_id) {
  const Json* mod = member(data, "mod");
  std::optional<NexusModHit> project = mod ? parse_nexus_mod(*mod) : std::nullopt;
  if (!project || project->id != mod_id) return nexus_fail(kProjectUnavailable);
  const Json* files = member(data, "modFiles");
  // A missing list is an error, but an empty one, or one whose files are all refused, gives a mod
  // with no releases.
  if (files == nullptr || !files->is_array()) return nexus_fail(kFilesUnavailable);
  NexusModDetails details;
  details.project = std::move(*project);
  for (const Json& file : *files) {
    if (auto release = parse_nexus_file(file)) details.releases.push_back(std::move(*release));
  }
  // Uses the larger id as the newer file. MAIN 5, OLD_VERSION 12 and MAIN 9 come out as 9, 5, 12.
  std::stable_sort(details.releases.begin(), details.releases.end(),
                   [](const NexusRelease& a, const NexusRelease& b) {
                     const int ra = category_rank(a.category);
                     const int rb = category_rank(b.category);
                     if (ra != rb) return ra < rb;
                     return a.id > b.id;
                   });
  // The cut must follow the sort, so that what falls off the end is the oldest files of the last
  // group and not whatever the answer listed last.
  if (details.releases.size() > kNexusMaxReleases) details.releases.resize(kNexusMaxReleases);
  return details;
}

// Id 0 is refused before a request is made, as id_number would never accept it in the answer. The
// id is sent as text because the query declares it as ID.
NexusResult<NexusModDetails> fetch_nexus_mod(std::uint32_t mod_id) {
  if (mod_id == 0) return nexus_fail(kInvalidModId);
  Json variables = Json::object();
  variables["modId"] = std::to_string(mod_id);
  variables["game"] = std::string(kNexusGameId);
  auto data = nexus_graphql(nexus_mod_query(), variables);
  if (!data) return orvel::make_unexpected(std::move(data).error());
  return read_mod_details(*data, mod_id);
}

}  // namespace orvel::rdr2_nexus
