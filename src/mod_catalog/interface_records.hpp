#pragma once
// The records the mod browser receives, their compact JSON form, and the readers of the mod
// commands' record arguments (the content kind and the search filters).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json_cursor.hpp"
#include "main/arguments.hpp"
#include "modpacks/content_kind.hpp"

namespace orvel::mod_catalog {

using modpacks::Kind;

struct GalleryImage {
  std::string url;
  std::optional<std::string> full_url;
  std::string title;
  std::string description;
  bool operator==(const GalleryImage&) const = default;
};

// One catalog project, on a search page or the project page.
struct ModProject {
  std::string id;
  std::string title;
  std::string description;
  std::optional<std::string> author;  // none on the project page
  std::optional<std::string> icon_url;
  std::uint64_t downloads = 0;
  std::vector<std::string> categories;
  std::vector<std::string> loaders;
  std::vector<std::string> game_versions;
  std::vector<GalleryImage> gallery;
  bool operator==(const ModProject&) const = default;
};

struct ModSearchPage {
  std::vector<ModProject> projects;
  std::uint64_t total = 0;
  std::optional<std::uint64_t> next_offset;
  bool operator==(const ModSearchPage&) const = default;
};

// One release on the project page's release list.
struct ModVersion {
  std::string id;
  std::string name;
  std::string number;
  std::string channel;  // "Release", "Beta", "Alpha" or "Version"
  std::string published;
  std::vector<std::string> game_versions;
  std::vector<std::string> loaders;
  bool operator==(const ModVersion&) const = default;
};

struct ModVersionPage {
  std::vector<ModVersion> versions;
  std::optional<std::uint64_t> next_offset;
  bool operator==(const ModVersionPage&) const = default;
};

// Compact JSON with the fields in the order above under their camelCase names; a missing
// optional value is null.
std::string encode_mod_project(const ModProject& project);
std::string encode_mod_search_page(const ModSearchPage& page);
std::string encode_mod_version_page(const ModVersionPage& page);

// The search request.
struct Filters {
  Kind kind = Kind::mod;
  std::string query;
  std::string game_version;
  std::string loader;
  std::string sort;
  std::uint64_t offset = 0;
  bool operator==(const Filters&) const = default;
};

enum class FiltersField { kind, query, game_version, loader, sort, offset };
// "kind", "query", "gameVersion", "loader", "sort", "offset", matched exactly.
std::optional<FiltersField> match_filters_field(std::string_view key);

// One of "mod", "resourcepack", "shader", "datapack".
core::JsonResult<Kind> read_content_kind_value(core::JsonCursor& c);
// An unsigned 64-bit integer without fraction or exponent.
core::JsonResult<std::uint64_t> read_offset_value(core::JsonCursor& c);
// An object holding each of the six fields exactly once (others ignored), or an array of the six
// values in field order. null, a wrong type, a missing or repeated field refuse it.
core::JsonResult<Filters> deserialize_filters(core::JsonCursor& c);

app::ArgResult<Kind> extract_content_kind_arg(const app::CommandArgs& args, std::string_view key);
app::ArgResult<Filters> extract_filters_arg(const app::CommandArgs& args, std::string_view key);

}  // namespace orvel::mod_catalog
