// The catalog's reply bodies: the first byte picks the shape (search, project, release, release
// browser list, installer list), the rest is the body. Whatever reads must convert into interface
// records that keep their caps and valid UTF-8, and that encode to JSON a strict reader accepts.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/json_value.hpp"
#include "fuzz_support.hpp"
#include "mod_catalog/catalog_client.hpp"
#include "mod_catalog/interface_records.hpp"
#include "mod_catalog/project_pages.hpp"
#include "mod_catalog/search.hpp"
#include "mod_catalog/wire_records.hpp"

namespace mc = orvel::mod_catalog;

namespace {

using orvel::fuzz::require_capped_text;

// Reading a value is not enough: the cursor must also finish, so a readable value at the front
// cannot hide a bad ending.
void require_json(const std::string& encoded) {
  orvel::core::JsonCursor cursor(encoded);
  FUZZ_REQUIRE(orvel::core::read_json_value(cursor).has_value());
  FUZZ_REQUIRE(cursor.finish().has_value());
}

// Checks the converted record of a search hit or a project reply alike. The text caps count scalar
// values, not bytes: a title of 96 two-byte letters takes 192 bytes and still passes.
void check_project(const mc::ModProject& p) {
  require_capped_text(p.title, 96);
  require_capped_text(p.description, 420);
  if (p.author) require_capped_text(*p.author, 45);
  FUZZ_REQUIRE(p.categories.size() <= 12 && p.loaders.size() <= 12);
  FUZZ_REQUIRE(p.game_versions.size() <= 24 && p.gallery.size() <= mc::kGalleryCap);
  for (const auto& text : p.categories) require_capped_text(text, 30);
  for (const auto& image : p.gallery) {
    // Putting a kept address through catalog_cdn_url again must change nothing, so the conversion
    // cannot keep one that the function would alter.
    FUZZ_REQUIRE(mc::catalog_cdn_url(image.url) == image.url);
    require_capped_text(image.title, 100);
    require_capped_text(image.description, 220);
  }
  if (p.icon_url) FUZZ_REQUIRE(mc::catalog_cdn_url(*p.icon_url) == *p.icon_url);
  require_json(mc::encode_mod_project(p));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  // The remainder gives every first byte a shape, and that byte is not part of the body: an input
  // that starts straight with '{' (123) picks case 3 and loses its brace.
  switch (data[0] % 5) {
    case 0:
      if (auto search = mc::parse_catalog_json<mc::RawSearch>(body)) {
        for (const auto& hit : search->hits) {
          if (mc::hit_matches_kind(mc::Kind::mod, hit)) check_project(mc::to_mod_project_hit(hit));
        }
      }
      break;
    case 1:
      if (auto project = mc::parse_catalog_json<mc::RawProject>(body)) {
        check_project(mc::to_mod_project(*project));
      }
      break;
    // Nothing is converted or checked here, so only a crash inside the parser can fail this shape;
    // the same goes for remainder 4 below.
    case 2:
      (void)mc::parse_catalog_json<mc::Release>(body);
      break;
    case 3:
      if (auto list = mc::parse_catalog_json<mc::RawVersionList>(body)) {
        mc::ModVersionPage page;
        for (const auto& release : *list) {
          // A release that yields no version is skipped, so the page can be shorter than the list.
          if (auto version = mc::to_mod_version(release, release.project_id, std::nullopt)) {
            require_capped_text(version->name, 100);
            require_capped_text(version->number, 45);
            require_capped_text(version->published, 36);
            FUZZ_REQUIRE(version->game_versions.size() <= 100 && version->loaders.size() <= 12);
            page.versions.push_back(std::move(*version));
          }
        }
        // Runs even when no release was kept, so an empty page must encode to readable JSON too.
        require_json(mc::encode_mod_version_page(page));
      }
      break;
    default:
      (void)mc::parse_catalog_json<mc::ReleaseList>(body);
      break;
  }
  return 0;
}
