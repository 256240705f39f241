#pragma once
// The mod browser's search page: one page of at most 24 catalog projects of one kind, narrowed by
// text, a game version and (for mods) a loader, in one of four orders.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "core/http/http_client.hpp"
#include "main/command_api.hpp"
#include "mod_catalog/interface_records.hpp"
#include "mod_catalog/wire_records.hpp"

namespace orvel::mod_catalog {

// The catalog pages no further than this offset.
inline constexpr std::uint64_t kMaxOffset = 4'800;
inline constexpr std::uint64_t kSearchPageSize = 24;
inline constexpr std::size_t kQueryChars = 100;
inline constexpr std::size_t kVersionFilterBytes = 28;

inline constexpr std::string_view kNoMoreResults =
    "The mod catalog cannot show more results for this search.";
inline constexpr std::string_view kBadVersionFilter =
    "Enter a Minecraft version, for example 1.21.1.";
inline constexpr std::string_view kUnsupportedModLoader = "Choose a supported mod loader.";

// The five mod loaders the catalog filters by, exactly as written.
bool is_catalog_mod_loader(std::string_view loader);

// The search URL: "{base}/search?query=…&facets=…&index=…&offset=…&limit=24", form-encoded.
orvel::expected<std::string, std::string> build_search_request(const Filters& filters);

// The hit is of the searched kind (its main type or one of its types) and has a catalog id.
bool hit_matches_kind(Kind kind, const RawHit& hit);
ModProject to_mod_project_hit(const RawHit& hit);

// The offset of the next page, counted from the hits the reply held before any was dropped.
std::optional<std::uint64_t> search_next_offset(std::uint64_t offset, std::size_t hits,
                                                std::uint64_t total_hits);

// The command's body after its arguments were read.
orvel::expected<ModSearchPage, std::string> search_minecraft_mods(const app::Window* window,
                                                                  const Filters& filters,
                                                                  const core::HttpClient* client);

}  // namespace orvel::mod_catalog
