#pragma once
// The catalog's reply bodies as records. Each field bears the catalog's own snake_case key; nothing
// is trimmed, cut, filtered or judged here (the pages and the installer do that). Reading is all or
// nothing: a body gives the whole record or one failure, whose detail is for the program alone.
//
// Presence: a key marked "required" refuses the body when missing; an optional text missing is
// none; a list missing is empty. null is accepted only by the optional fields, so a null list is
// refused although a missing one is empty. A record may also come as a JSON array of its values
// in field order; only list fields and a gallery picture's "ordering" may be left off its end.
// A record key given twice refuses the body; unknown keys are skipped whatever they hold (skipping
// never recurses) and may repeat. Keys are compared after escapes are resolved.
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json_cursor.hpp"
#include "core/json/json_record.hpp"

namespace orvel::mod_catalog {

// One project of a search page.
struct RawHit {
  std::string project_id;
  std::string project_type;
  std::vector<std::string> all_project_types;
  std::string title;
  std::string description;
  std::string author;
  std::optional<std::string> icon_url;
  std::uint64_t downloads = 0;
  bool operator==(const RawHit&) const = default;
};

// The search reply.
struct RawSearch {
  std::vector<RawHit> hits;
  std::uint64_t total_hits = 0;
  bool operator==(const RawSearch&) const = default;
};

// One picture of a project's gallery.
struct RawGalleryImage {
  std::string url;
  std::optional<std::string> raw_url;
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<std::int32_t> ordering;
  bool operator==(const RawGalleryImage&) const = default;
};

// The project reply.
struct RawProject {
  std::string id;
  std::string project_type;
  std::string title;
  std::string description;
  std::optional<std::string> icon_url;
  std::uint64_t downloads = 0;
  std::vector<std::string> categories;
  std::vector<std::string> loaders;
  std::vector<std::string> game_versions;  // in the catalog's order
  std::vector<RawGalleryImage> gallery;
  bool operator==(const RawProject&) const = default;
};

// One release as the release browser lists it; every field is required.
struct RawVersion {
  std::string id;
  std::string project_id;
  std::string name;
  std::string version_number;
  std::string version_type;
  std::string date_published;
  std::vector<std::string> game_versions;
  std::vector<std::string> loaders;
  bool operator==(const RawVersion&) const = default;
};

struct Hashes {
  std::optional<std::string> sha512;  // hexadecimal as the catalog wrote it
  bool operator==(const Hashes&) const = default;
};

// One downloadable file of a release; every field is required.
struct ProviderFile {
  std::string filename;
  std::string url;
  std::uint64_t size = 0;
  bool primary = false;
  Hashes hashes;
  bool operator==(const ProviderFile&) const = default;
};

struct Dependency {
  std::optional<std::string> project_id;
  std::optional<std::string> version_id;
  std::string dependency_type;  // free text: "required", "optional", "incompatible", ...
  bool operator==(const Dependency&) const = default;
};

// One release as the installer uses it.
struct Release {
  std::string id;
  std::string project_id;
  std::string version_number;
  std::string version_type;    // free text; "release", "beta", "alpha" are the known ones
  std::string date_published;  // kept and compared as text
  std::vector<std::string> game_versions;
  std::vector<std::string> loaders;
  std::vector<Dependency> dependencies;
  std::vector<ProviderFile> files;
  bool operator==(const Release&) const = default;
};

// The list replies.
using RawVersionList = std::vector<RawVersion>;
using ReleaseList = std::vector<Release>;

// Which field a key of the object form fills, compared byte for byte with the decoded key; none
// means the value is skipped.
enum class RawHitField {
  project_id,
  project_type,
  all_project_types,
  title,
  description,
  author,
  icon_url,
  downloads
};
enum class RawProjectField {
  id,
  project_type,
  title,
  description,
  icon_url,
  downloads,
  categories,
  loaders,
  game_versions,
  gallery
};
enum class RawVersionField {
  id,
  project_id,
  name,
  version_number,
  version_type,
  date_published,
  game_versions,
  loaders
};
enum class ReleaseField {
  id,
  project_id,
  version_number,
  version_type,
  date_published,
  game_versions,
  loaders,
  dependencies,
  files
};
std::optional<RawHitField> match_raw_hit_field(std::string_view key);
std::optional<RawProjectField> match_raw_project_field(std::string_view key);
std::optional<RawVersionField> match_raw_version_field(std::string_view key);
std::optional<ReleaseField> match_release_field(std::string_view key);

// The readers of one value at the cursor (an object or the array form), found by the JSON
// toolkit's overload set, so lists and nested records read by the same rules.
core::JsonResult<void> json_read_into(core::JsonCursor& c, RawHit& out);
core::JsonResult<void> json_read_into(core::JsonCursor& c, RawSearch& out);
core::JsonResult<void> json_read_into(core::JsonCursor& c, RawGalleryImage& out);
core::JsonResult<void> json_read_into(core::JsonCursor& c, RawProject& out);
core::JsonResult<void> json_read_into(core::JsonCursor& c, RawVersion& out);
core::JsonResult<void> json_read_into(core::JsonCursor& c, Hashes& out);
core::JsonResult<void> json_read_into(core::JsonCursor& c, ProviderFile& out);
core::JsonResult<void> json_read_into(core::JsonCursor& c, Dependency& out);
core::JsonResult<void> json_read_into(core::JsonCursor& c, Release& out);

// A JSON array read element by element as `Record`, in the order received. An empty array is an
// empty list; any other value, one element that fails or a trailing comma fails the whole list.
template <class Record>
core::JsonResult<std::vector<Record>> read_record_list(core::JsonCursor& c) {
  std::vector<Record> records;
  ORVEL_JSON_TRY(core::read_list(c, [&records](core::JsonCursor& cc) -> core::JsonResult<void> {
    Record record{};
    ORVEL_JSON_TRY(json_read_into(cc, record));
    records.push_back(std::move(record));
    return {};
  }));
  return records;
}

// The shapes a catalog body is read as.
template <class T>
concept CatalogShape = std::same_as<T, RawSearch> || std::same_as<T, RawProject> ||
    std::same_as<T, Release> || std::same_as<T, RawVersionList> || std::same_as<T, ReleaseList>;

// One complete reply body as `Shape`: exactly one JSON value, with only space, tab, line feed and
// carriage return around it.
template <CatalogShape Shape>
core::JsonResult<Shape> parse_catalog_json(std::string_view body);

extern template core::JsonResult<RawSearch> parse_catalog_json<RawSearch>(std::string_view);
extern template core::JsonResult<RawProject> parse_catalog_json<RawProject>(std::string_view);
extern template core::JsonResult<Release> parse_catalog_json<Release>(std::string_view);
extern template core::JsonResult<RawVersionList> parse_catalog_json<RawVersionList>(
    std::string_view);
extern template core::JsonResult<ReleaseList> parse_catalog_json<ReleaseList>(std::string_view);

}  // namespace orvel::mod_catalog
