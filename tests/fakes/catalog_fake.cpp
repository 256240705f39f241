/*
 * Turns short descriptions of projects and releases into JSON replies and serves them from a
 * FakeServer. The static builders only make text, and the list builders join what the single-item
 * builders return; the instance methods register that text under a path. Replies are built when
 * they are registered, so changing a description afterwards has no effect on them. Ids and digests
 * that a description leaves out are derived from its id or author, which makes equal input give
 * equal replies.
 */
#include "fakes/catalog_fake.hpp"

#include <cstdio>

#include <nlohmann/json.hpp>

namespace orvel::fakes {
namespace {

using Json = nlohmann::ordered_json;

// A missing text is written as an explicit null, so the key stays in the reply; a present but
// empty text stays "".
Json text_or_null(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

// Gives an empty string when there is no icon, which is not yet a null: the callers test
// `icon_url` themselves to write one. A present but empty `icon_url` asks for the made-up CDN
// address, and other text is used as it stands.
std::string icon_of(const FakeCatalogProject& p) {
  if (!p.icon_url) return {};
  if (!p.icon_url->empty()) return *p.icon_url;
  return FakeCatalog::cdn_url("/data/" + p.id + "/icon.png");
}

// A hex text of `length` characters derived from `seed`.
std::string hex_of(std::string_view seed, std::size_t length) {
  std::string out;
  std::uint64_t h = 1469598103934665603ULL;
  // The cast keeps bytes above 0x7f from being sign-extended, which would make the result depend
  // on whether char is signed. The arithmetic is unsigned, so overflow wraps in a defined way.
  for (char c : seed) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  // Each round adds 16 digits: a length of 8 takes one round, 40 takes three and 128 takes eight.
  // For the same seed a shorter text is therefore the beginning of a longer one.
  while (out.size() < length) {
    h = h * 6364136223846793005ULL + 1442695040888963407ULL;
    // Sixteen digits and the terminating zero.
    char piece[17];
    std::snprintf(piece, sizeof piece, "%016llx", static_cast<unsigned long long>(h));
    out += piece;
  }
  // Drops the surplus of the last round, for example 48 digits down to 40.
  out.resize(length);
  return out;
}

}  // namespace

FakeCatalog::FakeCatalog() = default;

// Both hosts are needed: the API replies hold icon and file addresses on the CDN host, and
// following those must end at this server too.
std::vector<std::string> FakeCatalog::connect_entries() const {
  return server_.connect_entries({kApiHost, kCdnHost});
}

// `path` is appended unchanged, so it has to begin with a slash.
std::string FakeCatalog::cdn_url(std::string_view path) {
  return std::string("https://") + kCdnHost + std::string(path);
}

std::string FakeCatalog::project_path(std::string_view id) {
  return "/v2/project/" + std::string(id);
}

std::string FakeCatalog::versions_path(std::string_view id) {
  return project_path(id) + "/version";
}

std::string FakeCatalog::hit_json(const FakeCatalogProject& p) {
  Json hit;
  hit["project_id"] = p.id;
  hit["project_type"] = p.project_type;
  // An empty list falls back to the single type, so a plain "mod" project answers ["mod"] and the
  // array is never empty.
  hit["all_project_types"] =
      p.all_project_types.empty() ? std::vector<std::string>{p.project_type} : p.all_project_types;
  hit["slug"] = "slug-" + p.id;
  hit["author"] = p.author;
  // Derived from the author's name, so projects of one author share the same id.
  hit["author_id"] = hex_of(p.author, 8);
  hit["organization"] = nullptr;
  hit["organization_id"] = nullptr;
  hit["title"] = p.title;
  hit["description"] = p.description;
  hit["categories"] = p.categories;
  hit["display_categories"] = p.categories;
  hit["versions"] = p.game_versions;
  hit["downloads"] = p.downloads;
  hit["follows"] = 12;
  hit["icon_url"] = p.icon_url ? Json(icon_of(p)) : Json(nullptr);
  hit["date_created"] = "2024-01-01T00:00:00.000000Z";
  hit["date_modified"] = "2025-04-03T20:55:12.720840Z";
  // The same derivation as "versions" in project_json, so a hit and its project name the same
  // release id.
  hit["latest_version"] = hex_of(p.id, 8);
  hit["license"] = "MIT";
  hit["client_side"] = "required";
  hit["server_side"] = "optional";
  hit["gallery"] = Json::array();
  hit["featured_gallery"] = nullptr;
  hit["color"] = 3'342'336;
  hit["disclosure_types"] = Json::array();
  hit["environment"] = Json::array({"client_only_server_optional"});
  return hit.dump();
}

// The total is written as given and not counted from `hits`, so one hit may come with a total of
// 100. Offset and limit are fixed whatever was asked.
std::string FakeCatalog::search_json(const std::vector<FakeCatalogProject>& hits,
                                     std::uint64_t total_hits) {
  std::string out = "{\"hits\":[";
  for (std::size_t i = 0; i < hits.size(); ++i) {
    if (i > 0) out += ',';
    out += hit_json(hits[i]);
  }
  out += "],\"offset\":0,\"limit\":24,\"total_hits\":" + std::to_string(total_hits) + "}";
  return out;
}

std::string FakeCatalog::search_json_of_size(std::size_t bytes) {
  const std::string head = R"({"hits":[],"total_hits":0,"padding":")";
  const std::string tail = "\"}";
  std::string out = head;
  // Head and tail take 39 bytes together, so a size of 64 gets 25 padding characters. The
  // subtraction is unsigned and would wrap around below 39, which is why the size needs a lower
  // bound.
  out.append(bytes - head.size() - tail.size(), 'x');
  out += tail;
  return out;
}

std::string FakeCatalog::project_json(const FakeCatalogProject& p) {
  Json project;
  project["client_side"] = "required";
  project["server_side"] = "optional";
  project["game_versions"] = p.game_versions;
  project["id"] = p.id;
  project["slug"] = "slug-" + p.id;
  project["project_type"] = p.project_type;
  // The added word keeps this id apart from the release id, which is derived from the project id
  // alone; the thread id below does the same.
  project["team"] = hex_of(p.id + "team", 8);
  project["organization"] = nullptr;
  project["title"] = p.title;
  project["description"] = p.description;
  project["body"] = "# " + p.title + "\nA long description.";
  project["body_url"] = nullptr;
  project["published"] = "2025-04-01T09:34:09.560399Z";
  project["updated"] = "2025-04-03T20:55:12.720840Z";
  project["approved"] = "2025-04-04T05:40:50.174748Z";
  project["queued"] = "2025-04-01T09:37:37.299839Z";
  project["status"] = "approved";
  project["requested_status"] = "approved";
  project["moderator_message"] = nullptr;
  project["license"] = {{"id", "MIT"}, {"name", ""}, {"url", nullptr}};
  project["downloads"] = p.downloads;
  project["followers"] = 10;
  project["categories"] = p.categories;
  project["additional_categories"] = Json::array();
  project["loaders"] = p.loaders;
  project["versions"] = {hex_of(p.id, 8)};
  project["icon_url"] = p.icon_url ? Json(icon_of(p)) : Json(nullptr);
  project["issues_url"] = nullptr;
  project["source_url"] = "https://example.org/source";
  project["wiki_url"] = nullptr;
  project["discord_url"] = nullptr;
  project["donation_urls"] = Json::array();
  Json gallery = Json::array();
  for (const auto& picture : p.gallery) {
    Json entry;
    entry["url"] = picture.url;
    entry["raw_url"] = text_or_null(picture.raw_url);
    entry["featured"] = false;
    entry["title"] = text_or_null(picture.title);
    entry["description"] = text_or_null(picture.description);
    entry["created"] = "2025-04-14T21:17:45.491476Z";
    // Any 64-bit number is passed on unchecked, while an absent one becomes null and not 0, since
    // 0 is an ordering of its own.
    if (picture.ordering) {
      entry["ordering"] = *picture.ordering;
    } else {
      entry["ordering"] = nullptr;
    }
    gallery.push_back(std::move(entry));
  }
  project["gallery"] = std::move(gallery);
  project["color"] = 7'012'399;
  project["thread_id"] = hex_of(p.id + "thread", 8);
  project["monetization_status"] = "monetized";
  return project.dump();
}

std::string FakeCatalog::release_json(const FakeCatalogRelease& r) {
  // The chosen name goes into both "filename" and the address below, so the two agree.
  const std::string file_name = r.file_name.empty() ? "file-" + r.id + ".jar" : r.file_name;
  Json release;
  release["game_versions"] = r.game_versions;
  release["loaders"] = r.loaders;
  release["id"] = r.id;
  release["project_id"] = r.project_id;
  release["author_id"] = hex_of(r.project_id + "author", 8);
  release["featured"] = false;
  release["name"] = r.name;
  release["version_number"] = r.version_number;
  release["changelog"] =
      r.with_changelog ? Json("Changes of " + r.version_number + ":\n- fixes.") : Json(nullptr);
  release["changelog_url"] = nullptr;
  release["date_published"] = r.date_published;
  release["downloads"] = 411;
  release["version_type"] = r.version_type;
  release["status"] = "listed";
  release["requested_status"] = nullptr;
  Json file;
  file["id"] = hex_of(r.id + "file", 8);
  // Without a given sha512 both digests are made from the release id and describe no real content.
  // A caller that serves real bytes has to pass their sha512; the sha1 stays made up even then.
  file["hashes"] = {{"sha1", hex_of(r.id, 40)}, {"sha512", r.sha512.value_or(hex_of(r.id, 128))}};
  // CatalogGraph::add routes its files under this same path layout, so a change here has to be
  // made there as well.
  file["url"] = cdn_url("/data/" + r.project_id + "/versions/" + r.id + "/" + file_name);
  file["filename"] = file_name;
  file["primary"] = true;
  file["size"] = r.size;
  file["file_type"] = nullptr;
  release["files"] = Json::array({std::move(file)});
  Json dependencies = Json::array();
  for (const auto& d : r.dependencies) {
    // A dependency may name a project, a release or both; the side left out is null, as with the
    // default one, which has only a project id.
    dependencies.push_back(Json{{"version_id", text_or_null(d.release_id)},
                                {"project_id", text_or_null(d.project_id)},
                                {"file_name", nullptr},
                                {"dependency_type", d.type}});
  }
  release["dependencies"] = std::move(dependencies);
  return release.dump();
}

// No releases give "[]", which is still a valid reply.
std::string FakeCatalog::releases_json(const std::vector<FakeCatalogRelease>& releases) {
  std::string out = "[";
  for (std::size_t i = 0; i < releases.size(); ++i) {
    if (i > 0) out += ',';
    out += release_json(releases[i]);
  }
  out += ']';
  return out;
}

std::vector<FakeCatalogRelease> FakeCatalog::numbered_releases(const std::string& project_id,
                                                               std::size_t count, char seed) {
  std::vector<FakeCatalogRelease> out;
  for (std::size_t i = 0; i < count; ++i) {
    char id[32];
    // Padding to seven digits gives ids of eight characters: with seed 'r' the third release is
    // "r0000003".
    std::snprintf(id, sizeof id, "%c%07zu", seed, i + 1);
    FakeCatalogRelease release;
    release.id = id;
    release.project_id = project_id;
    release.name = "Release " + std::to_string(i + 1);
    // Counts from 0 while id and name count from 1, so "Release 3" has version "1.2".
    release.version_number = "1." + std::to_string(i);
    out.push_back(std::move(release));
  }
  return out;
}

void FakeCatalog::search_answers(const std::vector<FakeCatalogProject>& hits,
                                 std::uint64_t total_hits) {
  server_.route(kSearchPath, FakeReply::json(search_json(hits, total_hits)));
}

void FakeCatalog::add_project(const FakeCatalogProject& project) {
  server_.route(project_path(project.id), FakeReply::json(project_json(project)));
}

void FakeCatalog::releases_answer(const std::string& project_id,
                                  const std::vector<FakeCatalogRelease>& list) {
  server_.route(versions_path(project_id), FakeReply::json(releases_json(list)));
}

void FakeCatalog::answer(const std::string& path, FakeReply reply) {
  server_.route(path, std::move(reply));
}

// Matches on the path but returns the whole targets, so a test can check the query that was sent
// with each request.
std::vector<std::string> FakeCatalog::targets(std::string_view path) const {
  std::vector<std::string> out;
  for (const auto& request : server_.requests_to(path)) out.push_back(request.target);
  return out;
}

}  // namespace orvel::fakes
