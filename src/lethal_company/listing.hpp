#pragma once
// The Thunderstore listing of one game: its records as the pages list them, read strictly, kept
// compact (each page's texts live in one arena, a repeated dependency id once), shared read-only.
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/expected.hpp"
#include "lethal_company/library.hpp"

namespace orvel::lethal_company {

// Owns the bytes every view of a page's records points into.
class TextArena {
 public:
  std::string_view store(std::string_view text);
  // The same bytes stored once however often they are asked for.
  std::string_view intern(std::string_view text);
  // Forgets which texts were interned once the page is read; the texts stay.
  void seal();

 private:
  std::deque<std::string> blocks_;
  std::size_t room_ = 0;
  std::unordered_set<std::string_view> interned_;
};

struct ThunderstoreIndexVersion {
  std::string_view version_number;
  std::string_view description;
  std::string_view icon;
  std::vector<std::string_view> dependencies;
  std::string_view download_url;
  std::uint64_t downloads = 0;
  std::string_view date_created;
  std::string_view website_url;
  bool is_active = false;
};

struct ThunderstoreIndexPackage {
  std::string_view owner;
  std::string_view name;
  std::string_view full_name;
  std::string_view package_url;
  std::string_view date_updated;
  bool is_deprecated = false;
  bool has_nsfw_content = false;
  std::vector<std::string_view> categories;
  std::vector<ThunderstoreIndexVersion> versions;
};

// One page's records with the arena their texts live in.
struct ListingPage {
  std::shared_ptr<TextArena> arena = std::make_shared<TextArena>();
  std::vector<ThunderstoreIndexPackage> packages;
};

// The merged pages, in the order they were joined. Never changed once built.
struct ListingData {
  std::vector<std::shared_ptr<TextArena>> arenas;
  std::vector<ThunderstoreIndexPackage> packages;
};
using CatalogListing = std::shared_ptr<const ListingData>;

inline constexpr std::uint64_t kIndexBodyLimit = 524'288;
inline constexpr std::uint64_t kPageBodyLimit = 33'554'432;
inline constexpr std::uint64_t kDecodedLimit = 134'217'728;

inline constexpr std::string_view kTooLarge = "The mod catalog page is too large.";
inline constexpr std::string_view kUnreadableArchive =
    "The mod catalog returned an unreadable archive.";
inline constexpr std::string_view kInvalidData = "The mod catalog returned invalid data.";

// Reads a listing document as its bytes arrive: gzip (1F 8B) is inflated on the way, and the top
// array is split into elements, each read as soon as it is whole, so neither the inflated text
// nor more than one element's bytes is ever held. Gzip members written one after another read as
// one stream; anything else after the end of the compressed data is an unreadable archive.
class ListingDecoder {
 public:
  enum class Element { package, text };
  explicit ListingDecoder(Element element, std::uint64_t decoded_limit = kDecodedLimit);
  ~ListingDecoder();
  ListingDecoder(const ListingDecoder&) = delete;
  ListingDecoder& operator=(const ListingDecoder&) = delete;

  // False once the document has failed; error() then says why.
  bool feed(std::string_view raw);
  // Ends the document; false when it was incomplete or had failed.
  bool finish();
  std::string_view error() const { return error_; }

  ListingPage take_page() { return std::move(page_); }
  std::vector<std::string> take_texts() { return std::move(texts_); }

 private:
  bool fail(std::string_view sentence);
  bool feed_json(std::string_view text);
  // Where the element under way ends in text[i..]: the index of its last byte, or npos when it
  // goes on into the next chunk.
  std::size_t element_end(std::string_view text, std::size_t i);
  bool element_done(std::string_view element);

  struct Inflater;
  Element element_;
  std::uint64_t decoded_limit_;
  std::uint64_t raw_seen_ = 0;
  std::uint64_t decoded_seen_ = 0;
  std::string head_;  // the first byte while the gzip test still needs a second
  enum class Form { unknown, plain, gzip } form_ = Form::unknown;
  std::unique_ptr<Inflater> inflater_;
  std::string error_;
  bool failed_ = false;

  // The top array's state.
  enum class Top { before, first_or_close, element, after_element, after_comma, done };
  Top top_ = Top::before;
  std::string current_;
  std::size_t depth_ = 0;
  bool in_string_ = false;
  bool escaped_ = false;

  ListingPage page_;
  std::vector<std::string> texts_;
};

orvel::expected<std::vector<std::string>, std::string> parse_catalog_index(std::string_view bytes);
orvel::expected<ListingPage, std::string> parse_catalog_page(std::string_view bytes);

// The version the catalog shows for a package (its first active one), or null when the package is
// not offered at all (deprecated, NSFW, the manager itself, a modpack, nothing active).
const ThunderstoreIndexVersion* offered_version(const ThunderstoreIndexPackage& package);
// The sum of the active versions' downloads, stopping at the largest value instead of wrapping.
std::uint64_t offered_downloads(const ThunderstoreIndexPackage& package);
// What the catalog shows as the time of the last update.
std::string_view offered_updated_at(const ThunderstoreIndexPackage& package,
                                    const ThunderstoreIndexVersion& chosen);

// The package as the catalog offers it, or nothing when it is not offered.
std::optional<LethalCompanyPackage> catalog_package_from_index(
    const ThunderstoreIndexPackage& package);

}  // namespace orvel::lethal_company
