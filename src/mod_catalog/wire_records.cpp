/*
 * Reads the catalog's JSON replies into records by way of constant tables, one for each record,
 * that tie a key to a member and say whether it may be missing. parse_catalog_json is the way in:
 * ShapeReader picks the single record or the list form, and the json_read_into overloads hand the
 * matching table to the JSON toolkit, nested records included. The key lookups search the same
 * tables, so a field's place in its table carries meaning. A new field needs its member, its table
 * row and, where the record has a field enum, an enumerator at the same position.
 */
#include "mod_catalog/wire_records.hpp"

namespace orvel::mod_catalog {
namespace {

using core::json_field;
using core::JsonCursor;
using core::JsonField;
using core::JsonPresence;
using core::JsonRecordSpec;
using core::JsonResult;

// Short names to keep the tables readable. `empty` is the one for a member that keeps its initial
// value when the key is missing.
constexpr auto required = JsonPresence::required;
constexpr auto optional = JsonPresence::optional;
constexpr auto empty = JsonPresence::defaulted;

// The tables list the fields in their declared order, which is also the array form's order and
// the order of the field enums.
constexpr JsonField<RawHit> kHitFields[] = {
    json_field<&RawHit::project_id>("project_id", required),
    json_field<&RawHit::project_type>("project_type", required),
    json_field<&RawHit::all_project_types>("all_project_types", empty),
    json_field<&RawHit::title>("title", required),
    json_field<&RawHit::description>("description", required),
    json_field<&RawHit::author>("author", required),
    json_field<&RawHit::icon_url>("icon_url", optional),
    json_field<&RawHit::downloads>("downloads", required),
};

// Both are required: without the total, search_next_offset could not tell where the results end.
constexpr JsonField<RawSearch> kSearchFields[] = {
    json_field<&RawSearch::hits>("hits", required),
    json_field<&RawSearch::total_hits>("total_hits", required),
};

// In the array form ["a", null, null, null] is a picture without an ordering, while ["a"] alone is
// refused because the texts in between must be present, if only as null.
constexpr JsonField<RawGalleryImage> kGalleryFields[] = {
    json_field<&RawGalleryImage::url>("url", required),
    json_field<&RawGalleryImage::raw_url>("raw_url", optional),
    json_field<&RawGalleryImage::title>("title", optional),
    json_field<&RawGalleryImage::description>("description", optional),
    // The one optional value an array may leave off.
    json_field<&RawGalleryImage::ordering>("ordering", empty),
};

// The four lists stand last, so an array may stop after `downloads`, its sixth value. A required
// row placed after them would take that away.
constexpr JsonField<RawProject> kProjectFields[] = {
    json_field<&RawProject::id>("id", required),
    json_field<&RawProject::project_type>("project_type", required),
    json_field<&RawProject::title>("title", required),
    json_field<&RawProject::description>("description", required),
    json_field<&RawProject::icon_url>("icon_url", optional),
    json_field<&RawProject::downloads>("downloads", required),
    json_field<&RawProject::categories>("categories", empty),
    json_field<&RawProject::loaders>("loaders", empty),
    json_field<&RawProject::game_versions>("game_versions", empty),
    json_field<&RawProject::gallery>("gallery", empty),
};

// Here the lists are required, unlike those of a project: a release without game versions or
// loaders could not be checked against a filter.
constexpr JsonField<RawVersion> kVersionFields[] = {
    json_field<&RawVersion::id>("id", required),
    json_field<&RawVersion::project_id>("project_id", required),
    json_field<&RawVersion::name>("name", required),
    json_field<&RawVersion::version_number>("version_number", required),
    json_field<&RawVersion::version_type>("version_type", required),
    json_field<&RawVersion::date_published>("date_published", required),
    json_field<&RawVersion::game_versions>("game_versions", required),
    json_field<&RawVersion::loaders>("loaders", required),
};

// A file whose hashes hold no sha512 still reads, with none in its place, so whoever uses the hash
// must handle its absence. Other kinds of hash are skipped as unknown keys.
constexpr JsonField<Hashes> kHashesFields[] = {
    json_field<&Hashes::sha512>("sha512", optional),
};

constexpr JsonField<ProviderFile> kFileFields[] = {
    json_field<&ProviderFile::filename>("filename", required),
    json_field<&ProviderFile::url>("url", required),
    json_field<&ProviderFile::size>("size", required),
    json_field<&ProviderFile::primary>("primary", required),
    json_field<&ProviderFile::hashes>("hashes", required),
};

// Either id may be missing, and even both at once; only the type is certain to be there.
constexpr JsonField<Dependency> kDependencyFields[] = {
    json_field<&Dependency::project_id>("project_id", optional),
    json_field<&Dependency::version_id>("version_id", optional),
    json_field<&Dependency::dependency_type>("dependency_type", required),
};

// `dependencies` may be missing from an object, but in the array form it has to be given, because
// the required `files` comes after it.
constexpr JsonField<Release> kReleaseFields[] = {
    json_field<&Release::id>("id", required),
    json_field<&Release::project_id>("project_id", required),
    json_field<&Release::version_number>("version_number", required),
    json_field<&Release::version_type>("version_type", required),
    json_field<&Release::date_published>("date_published", required),
    json_field<&Release::game_versions>("game_versions", required),
    json_field<&Release::loaders>("loaders", required),
    json_field<&Release::dependencies>("dependencies", empty),
    json_field<&Release::files>("files", required),
};

// The row number becomes the enum value, so the table and the enum must run in the same order,
// which the compiler does not check. "title" is row 3 of kHitFields and so gives
// RawHitField::title, the enumerator with value 3; swapping two rows would make keys report the
// wrong field.
template <class Field, class Record, std::size_t N>
std::optional<Field> match_in(const JsonField<Record> (&fields)[N], std::string_view key) {
  for (std::size_t i = 0; i < N; ++i) {
    if (fields[i].key == key) return static_cast<Field>(i);
  }
  return std::nullopt;
}

// Record is deduced from both the table and `out`, so passing the table of another record does not
// compile. The `expecting` text has no such check and must be kept in step by hand.
template <class Record, std::size_t N>
JsonResult<void> read_with(JsonCursor& c, std::string_view expecting,
                           const JsonField<Record> (&fields)[N], Record& out) {
  return core::read_record(c, JsonRecordSpec<Record>{.expecting = expecting, .fields = fields},
                           out);
}

}  // namespace

std::optional<RawHitField> match_raw_hit_field(std::string_view key) {
  return match_in<RawHitField>(kHitFields, key);
}
std::optional<RawProjectField> match_raw_project_field(std::string_view key) {
  return match_in<RawProjectField>(kProjectFields, key);
}
std::optional<RawVersionField> match_raw_version_field(std::string_view key) {
  return match_in<RawVersionField>(kVersionFields, key);
}
std::optional<ReleaseField> match_release_field(std::string_view key) {
  return match_in<ReleaseField>(kReleaseFields, key);
}

// These overloads differ only in record, name and table. Lists and nested records find them by the
// type of `out`, so a new record used inside another needs its own overload, declared in the
// header.
JsonResult<void> json_read_into(JsonCursor& c, RawHit& out) {
  return read_with(c, "struct RawHit", kHitFields, out);
}
JsonResult<void> json_read_into(JsonCursor& c, RawSearch& out) {
  return read_with(c, "struct RawSearch", kSearchFields, out);
}
JsonResult<void> json_read_into(JsonCursor& c, RawGalleryImage& out) {
  return read_with(c, "struct RawGalleryImage", kGalleryFields, out);
}
JsonResult<void> json_read_into(JsonCursor& c, RawProject& out) {
  return read_with(c, "struct RawProject", kProjectFields, out);
}
JsonResult<void> json_read_into(JsonCursor& c, RawVersion& out) {
  return read_with(c, "struct RawVersion", kVersionFields, out);
}
JsonResult<void> json_read_into(JsonCursor& c, Hashes& out) {
  return read_with(c, "struct Hashes", kHashesFields, out);
}
JsonResult<void> json_read_into(JsonCursor& c, ProviderFile& out) {
  return read_with(c, "struct ProviderFile", kFileFields, out);
}
JsonResult<void> json_read_into(JsonCursor& c, Dependency& out) {
  return read_with(c, "struct Dependency", kDependencyFields, out);
}
JsonResult<void> json_read_into(JsonCursor& c, Release& out) {
  return read_with(c, "struct Release", kReleaseFields, out);
}

namespace {

// Reads a single record. The value starts with zero numbers and empty texts and is handed out only
// after a successful read, so a half-filled record never reaches the caller.
template <class T>
struct ShapeReader {
  static JsonResult<T> read(JsonCursor& c) {
    T value{};
    ORVEL_JSON_TRY(json_read_into(c, value));
    return value;
  }
};

// Lists need a reader of their own because no json_read_into here takes a vector. RawVersionList
// lands here with RawVersion as Record. A class is used since function templates cannot be partly
// specialised.
template <class Record>
struct ShapeReader<std::vector<Record>> {
  static JsonResult<std::vector<Record>> read(JsonCursor& c) { return read_record_list<Record>(c); }
};

}  // namespace

template <CatalogShape Shape>
JsonResult<Shape> parse_catalog_json(std::string_view body) {
  // Only the values that are read count toward the reader's depth cap; skipped ones never recurse.
  JsonCursor cursor(body);
  auto value = ShapeReader<Shape>::read(cursor);
  if (!value) return value;
  // What follows the value can be judged only once the value has been read. Other text after it
  // fails the whole body, and the record already read is discarded.
  ORVEL_JSON_TRY(cursor.finish());
  return value;
}

// The template's body is visible only in this source file, so each shape must be instantiated
// here. A new shape needs three entries: the CatalogShape concept, the extern declaration in the
// header and a line here; without the last, its callers compile but do not link.
template JsonResult<RawSearch> parse_catalog_json<RawSearch>(std::string_view);
template JsonResult<RawProject> parse_catalog_json<RawProject>(std::string_view);
template JsonResult<Release> parse_catalog_json<Release>(std::string_view);
template JsonResult<RawVersionList> parse_catalog_json<RawVersionList>(std::string_view);
template JsonResult<ReleaseList> parse_catalog_json<ReleaseList>(std::string_view);

}  // namespace orvel::mod_catalog
