/*
 * Translates between the mod browser's records and JSON in both directions. Going out, the
 * encoders build the text by hand in one string, with append_project shared by the project page
 * and the search page so that both give a project the same form. Coming in, the kind and the
 * filters are read from a cursor, driven by two tables whose order carries meaning because
 * positions in them are cast to enumerators. The extract functions at the end apply those readers
 * to named command arguments.
 */
#include "mod_catalog/interface_records.hpp"

#include "core/json/json_record.hpp"
#include "core/json/json_writer.hpp"

namespace orvel::mod_catalog {
namespace {

using core::JsonCursor;
using core::JsonField;
using core::JsonPresence;
using core::JsonResult;

// Writes null for an empty optional, so the key before it always gets a value and the object stays
// valid JSON.
void append_optional_number(std::string& out, const std::optional<std::uint64_t>& number) {
  if (number) {
    out += std::to_string(*number);
  } else {
    out += "null";
  }
}

// Appends to `out` rather than returning a string, so a search page can place many projects in one
// buffer. The keys are literals that need no escaping; the text values go through the JSON string
// writers because they may hold quotes or control characters.
void append_project(std::string& out, const ModProject& p) {
  out += "{\"id\":";
  core::append_json_string(out, p.id);
  out += ",\"title\":";
  core::append_json_string(out, p.title);
  out += ",\"description\":";
  core::append_json_string(out, p.description);
  out += ",\"author\":";
  core::append_optional_json_string(out, p.author);
  out += ",\"iconUrl\":";
  core::append_optional_json_string(out, p.icon_url);
  out += ",\"downloads\":";
  out += std::to_string(p.downloads);
  out += ",\"categories\":";
  core::write_string_list_json(out, p.categories);
  out += ",\"loaders\":";
  core::write_string_list_json(out, p.loaders);
  out += ",\"gameVersions\":";
  core::write_string_list_json(out, p.game_versions);
  out += ",\"gallery\":[";
  for (std::size_t i = 0; i < p.gallery.size(); ++i) {
    const GalleryImage& g = p.gallery[i];
    // The comma goes before every image but the first, so an empty gallery gives [] and no
    // trailing comma can appear.
    if (i > 0) out += ',';
    out += "{\"url\":";
    core::append_json_string(out, g.url);
    out += ",\"fullUrl\":";
    core::append_optional_json_string(out, g.full_url);
    out += ",\"title\":";
    core::append_json_string(out, g.title);
    out += ",\"description\":";
    core::append_json_string(out, g.description);
    out += '}';
  }
  out += "]}";
}

// The order must match the enumerators of Kind, since read_content_kind_value casts the index
// found here: "shader" is at index 2 and becomes static_cast<Kind>(2). Reordering either side
// alone would silently change the meaning of a request.
constexpr std::string_view kKindNames[] = {"mod", "resourcepack", "shader", "datapack"};

// Keep this in the order of FiltersField, because match_filters_field casts a position to that
// enum: "gameVersion" sits at index 2, which is FiltersField::game_version. The order also decides
// which value is which when the filters arrive as an array. `kind` has its own reader because its
// text must become an enumerator.
constexpr JsonField<Filters> kFiltersFields[] = {
    {"kind", JsonPresence::required,
     [](JsonCursor& c, Filters& f) -> JsonResult<void> {
       auto kind = read_content_kind_value(c);
       if (!kind) return orvel::make_unexpected(std::move(kind).error());
       f.kind = *kind;
       return {};
     }},
    core::json_field<&Filters::query>("query", JsonPresence::required),
    core::json_field<&Filters::game_version>("gameVersion", JsonPresence::required),
    core::json_field<&Filters::loader>("loader", JsonPresence::required),
    core::json_field<&Filters::sort>("sort", JsonPresence::required),
    core::json_field<&Filters::offset>("offset", JsonPresence::required),
};

}  // namespace

std::string encode_mod_project(const ModProject& project) {
  std::string out;
  append_project(out, project);
  return out;
}

// A page without projects, with a total of 0 and no next offset, comes out as
// {"projects":[],"total":0,"nextOffset":null}.
std::string encode_mod_search_page(const ModSearchPage& page) {
  std::string out = "{\"projects\":[";
  for (std::size_t i = 0; i < page.projects.size(); ++i) {
    if (i > 0) out += ',';
    append_project(out, page.projects[i]);
  }
  out += "],\"total\":";
  out += std::to_string(page.total);
  out += ",\"nextOffset\":";
  append_optional_number(out, page.next_offset);
  out += '}';
  return out;
}

// Uses the same comma and null rules as the search page, but there is no total: nextOffset is the
// only paging value.
std::string encode_mod_version_page(const ModVersionPage& page) {
  std::string out = "{\"versions\":[";
  for (std::size_t i = 0; i < page.versions.size(); ++i) {
    const ModVersion& v = page.versions[i];
    if (i > 0) out += ',';
    out += "{\"id\":";
    core::append_json_string(out, v.id);
    out += ",\"name\":";
    core::append_json_string(out, v.name);
    out += ",\"number\":";
    core::append_json_string(out, v.number);
    out += ",\"channel\":";
    core::append_json_string(out, v.channel);
    out += ",\"published\":";
    core::append_json_string(out, v.published);
    out += ",\"gameVersions\":";
    core::write_string_list_json(out, v.game_versions);
    out += ",\"loaders\":";
    core::write_string_list_json(out, v.loaders);
    out += '}';
  }
  out += "],\"nextOffset\":";
  append_optional_number(out, page.next_offset);
  out += '}';
  return out;
}

// The comparison is case-sensitive, so "gameversion" finds nothing. The scan runs over the same
// table that deserialize_filters reads with, so the accepted names cannot drift apart.
std::optional<FiltersField> match_filters_field(std::string_view key) {
  for (std::size_t i = 0; i < std::size(kFiltersFields); ++i) {
    if (kFiltersFields[i].key == key) return static_cast<FiltersField>(i);
  }
  return std::nullopt;
}

// A name outside the table is passed on as read_variant's error, so the cast sees only an index
// that was found.
JsonResult<Kind> read_content_kind_value(JsonCursor& c) {
  auto index = core::read_variant(c, {std::begin(kKindNames), std::end(kKindNames)});
  if (!index) return orvel::make_unexpected(std::move(index).error());
  return static_cast<Kind>(*index);
}

JsonResult<std::uint64_t> read_offset_value(JsonCursor& c) {
  return c.read_u64();
}

JsonResult<Filters> deserialize_filters(JsonCursor& c) {
  Filters filters;
  // A failed read leaves the function here with the reader's error, so a partly filled Filters is
  // not returned. The defaults in the struct do not stand in for missing keys, because each field
  // in the table is marked required.
  ORVEL_JSON_TRY(core::read_record(
      c, core::JsonRecordSpec<Filters>{.expecting = "struct Filters", .fields = kFiltersFields},
      filters));
  return filters;
}

app::ArgResult<Kind> extract_content_kind_arg(const app::CommandArgs& args, std::string_view key) {
  return app::extract_arg_with<Kind>(args, key, read_content_kind_value);
}

app::ArgResult<Filters> extract_filters_arg(const app::CommandArgs& args, std::string_view key) {
  return app::extract_arg_with<Filters>(args, key, deserialize_filters);
}

}  // namespace orvel::mod_catalog
