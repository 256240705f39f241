// Thunderstore listing documents: the first byte picks the index reader or the page decoder and
// the size of the chunks the body arrives in; the rest is the body. However a body is cut, the
// decoder must reach the same outcome, and whatever it reads must convert and resolve without
// harm.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "lethal_company/listing.hpp"
#include "lethal_company/resolution.hpp"

namespace lc = orvel::lethal_company;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
  // Small caps, so inflating hostile bytes stays cheap and the cap's edge is reached.
  constexpr std::uint64_t limit = 1 << 20;

  if (mode & 1) {
    auto index = lc::parse_catalog_index(body);
    if (!index) {
      FUZZ_REQUIRE(index.error() == lc::kInvalidData || index.error() == lc::kTooLarge ||
                   index.error() == lc::kUnreadableArchive);
    }
    return 0;
  }

  lc::ListingDecoder whole(lc::ListingDecoder::Element::package, limit);
  const bool whole_ok = whole.feed(body) && whole.finish();
  lc::ListingDecoder cut(lc::ListingDecoder::Element::package, limit);
  const std::size_t chunk = 1 + (mode >> 1);
  bool cut_ok = true;
  for (std::size_t at = 0; cut_ok && at < body.size(); at += chunk) {
    cut_ok = cut.feed(body.substr(at, chunk));
  }
  cut_ok = cut_ok && cut.finish();
  FUZZ_REQUIRE(whole_ok == cut_ok);
  if (!whole_ok) {
    // Which fault shows first may depend on where the chunks end (damaged gzip data inflates
    // partly before zlib notices); a page's reason never reaches the user, only its failure.
    for (std::string_view error : {whole.error(), cut.error()}) {
      FUZZ_REQUIRE(error == lc::kInvalidData || error == lc::kTooLarge ||
                   error == lc::kUnreadableArchive);
    }
    return 0;
  }
  lc::ListingPage page = whole.take_page();
  FUZZ_REQUIRE(page.packages.size() == cut.take_page().packages.size());
  lc::ListingData listing;
  listing.arenas.push_back(page.arena);
  listing.packages = std::move(page.packages);
  std::vector<std::string> direct;
  for (const auto& package : listing.packages) {
    (void)lc::catalog_package_from_index(package);
    direct.emplace_back(package.full_name);
  }
  (void)lc::resolve_profile_packages(listing, direct, lc::game_row(lc::Game::lethal_company));
  return 0;
}
