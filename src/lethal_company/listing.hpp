#pragma once
// The Thunderstore listing of one game: its records as the pages list them, read strictly, kept
// compact (each page's texts live in one arena, a repeated dependency id once), shared read-only.
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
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
  // Room for `size` bytes that stay where they are for the arena's life.
  char* allocate(std::size_t size);
  // The same bytes stored once however often they are asked for.
  std::string_view intern(std::string_view text);
  // A list of interned texts, stored once however often the same list is asked for.
  std::span<const std::string_view> intern_list(std::span<const std::string_view> list);
  // Forgets which texts were interned once the page is read; the texts stay.
  void seal();

 private:
  std::deque<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;
  std::size_t room_ = 0;
  std::unordered_set<std::string_view> interned_;
  std::deque<std::unique_ptr<std::string_view[]>> list_blocks_;
  std::string_view* list_next_ = nullptr;
  std::size_t list_room_ = 0;
  // Each list as the bytes of its views: equal lists of interned texts are equal bytes.
  std::unordered_set<std::string_view> interned_lists_;
};

// A listed version. Its six texts lie one after another in the page's arena, so a version is a
// handful of words however many versions a listing has.
class ThunderstoreIndexVersion {
 public:
  enum Text : std::size_t {
    kVersionNumber,
    kDescription,
    kIcon,
    kDownloadUrl,
    kDateCreated,
    kWebsiteUrl,
    kTextCount
  };

  ThunderstoreIndexVersion() = default;
  // `texts` in the order of Text, already in the arena one after another.
  ThunderstoreIndexVersion(const char* texts, const std::array<std::uint32_t, kTextCount>& ends,
                           std::span<const std::string_view> dependencies, std::uint64_t downloads,
                           bool is_active)
      : texts_(texts),
        dependencies_(dependencies.data()),
        downloads_(downloads),
        ends_(ends),
        dependency_count_(static_cast<std::uint32_t>(dependencies.size())),
        is_active_(is_active) {}

  std::string_view text(Text which) const {
    const std::uint32_t begin = which == 0 ? 0 : ends_[which - 1];
    return {texts_ + begin, ends_[which] - begin};
  }
  std::string_view version_number() const { return text(kVersionNumber); }
  std::string_view description() const { return text(kDescription); }
  std::string_view icon() const { return text(kIcon); }
  std::string_view download_url() const { return text(kDownloadUrl); }
  std::string_view date_created() const { return text(kDateCreated); }
  std::string_view website_url() const { return text(kWebsiteUrl); }
  std::span<const std::string_view> dependencies() const {
    return {dependencies_, dependency_count_};
  }
  std::uint64_t downloads() const { return downloads_; }
  bool is_active() const { return is_active_; }

 private:
  const char* texts_ = "";
  const std::string_view* dependencies_ = nullptr;
  std::uint64_t downloads_ = 0;
  std::array<std::uint32_t, kTextCount> ends_{};
  std::uint32_t dependency_count_ = 0;
  bool is_active_ = false;
};

struct ThunderstoreIndexPackage {
  std::string_view owner;
  std::string_view name;
  std::string_view full_name;
  std::string_view package_url;
  std::string_view date_updated;
  bool is_deprecated = false;
  bool has_nsfw_content = false;
  std::span<const std::string_view> categories;
  std::vector<ThunderstoreIndexVersion> versions;
};

// What the page reader reuses from one record to the next.
struct ListingScratch;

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
  std::unique_ptr<ListingScratch> scratch_;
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
