/*
 * Turns a Thunderstore listing, plain or gzip, into package records or plain texts, and picks from
 * a record what the catalog offers. Bytes go from feed, through inflate when packed, to feed_json,
 * which cuts the top array into elements; element_done reads each whole element with a JSON
 * cursor, and read_package and its helpers copy what they keep into the page's TextArena. One
 * scratch serves one record after another, so finished records hold views of the arena and not of
 * the scratch. Callers feed chunks, call finish when the bytes have ended, and only then take the
 * page or the texts.
 */
#include "lethal_company/listing.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include <zlib.h>

#include "core/json/json_cursor.hpp"

namespace orvel::lethal_company {

// The last list of a kind read from the page: a package's versions mostly repeat their
// dependencies, and neighbouring packages their categories, which then need no lookups.
struct ListMemo {
  // Views of the arena, not of the element they were read from, so they are still good when the
  // next record is compared with them.
  std::vector<std::string_view> texts;  // interned
  std::span<const std::string_view> interned;
};

// Belongs to one decoder and so to one arena: the memos point into that arena, and using them for
// another page would hand out views of the wrong page's bytes.
struct ListingScratch {
  std::array<std::string_view, ThunderstoreIndexVersion::kTextCount> texts;
  std::array<std::string, ThunderstoreIndexVersion::kTextCount> copies;
  std::vector<std::string_view> list;
  std::vector<ThunderstoreIndexVersion> versions;
  // The two memos are separate because one shared memo would be overwritten whenever reading moves
  // between dependencies and categories.
  ListMemo dependencies;
  ListMemo categories;
};

namespace {

using core::JsonCursor;
using core::JsonResult;

// Small enough that the unused end of a page's last block costs little.
constexpr std::size_t kArenaBlock = 64 * 1024;
// intern_list gives a list longer than a quarter of this, 1024 views, a block of its own.
constexpr std::size_t kListBlock = 4 * 1024;  // views
constexpr std::size_t kInflateChunk = 64 * 1024;
// Larger while streaming: fewer elements then straddle two chunks and need gathering.
constexpr std::size_t kStreamChunk = 256 * 1024;

bool is_ws(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The casts matter where char is signed: 0x8B would then be a negative value and never equal the
// constant.
bool is_gzip(std::string_view bytes) {
  return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1F &&
         static_cast<unsigned char>(bytes[1]) == 0x8B;
}

core::JsonError record_error(std::string_view what) {
  return core::json_custom_error(std::string(what));
}

// One element being read: the cursor hands out a text either in place, a view of the element that
// lasts while the element is read, or from a buffer it reuses for the next text.
struct Reader {
  JsonCursor& c;
  std::string_view element;
  TextArena& arena;
  ListingScratch& scratch;
};

// Reads a record of `N` fields given either as an object (every field once, other keys skipped)
// or as an array of exactly N values in field order. `read_field(i)` reads field i's value.
template <std::size_t N, class ReadField>
JsonResult<void> read_record(JsonCursor& c, const std::array<std::string_view, N>& fields,
                             ReadField&& read_field) {
  // The first token decides the form. Both forms end in read_field(i), so the order of `fields`,
  // the caller's switch and the array form must agree.
  auto kind = c.peek();
  if (!kind) return orvel::make_unexpected(std::move(kind).error());
  if (*kind == core::JsonKind::array) {
    ORVEL_JSON_TRY(c.begin_array());
    for (std::size_t i = 0; i < N; ++i) {
      auto more = c.has_next_element();
      if (!more) return orvel::make_unexpected(std::move(more).error());
      if (!*more) return orvel::make_unexpected(record_error("too few values"));
      ORVEL_JSON_TRY(read_field(i));
    }
    // After N values the array has to close, so a tenth value in a nine-field record is refused.
    auto more = c.has_next_element();
    if (!more) return orvel::make_unexpected(std::move(more).error());
    if (*more) return orvel::make_unexpected(record_error("too many values"));
    return {};
  }
  ORVEL_JSON_TRY(c.begin_object("a record"));
  std::array<bool, N> seen{};
  for (;;) {
    auto key = c.next_key();
    if (!key) return orvel::make_unexpected(std::move(key).error());
    if (!*key) break;
    const auto at = std::find(fields.begin(), fields.end(), **key);
    if (at == fields.end()) {
      // The value of an unknown key must still be consumed, or the cursor would not stand at the
      // next key.
      ORVEL_JSON_TRY(c.skip_value());
      continue;
    }
    const auto i = static_cast<std::size_t>(at - fields.begin());
    // Tested before the value is read, so a repeated key cannot overwrite the first value. Only
    // known fields are checked; an unknown key may repeat.
    if (seen[i]) return orvel::make_unexpected(record_error("duplicate field"));
    seen[i] = true;
    ORVEL_JSON_TRY(read_field(i));
  }
  if (!std::all_of(seen.begin(), seen.end(), [](bool s) { return s; })) {
    return orvel::make_unexpected(record_error("missing field"));
  }
  return {};
}

// An index here is the case number in read_version, so a field that is added or moved needs the
// switch changed with it.
constexpr std::array<std::string_view, 9> kVersionFields = {
    "version_number", "description",  "icon",        "dependencies", "download_url",
    "downloads",      "date_created", "website_url", "is_active"};
constexpr std::array<std::string_view, 9> kPackageFields = {
    "owner",        "name",          "full_name",        "package_url",
    "date_updated", "is_deprecated", "has_nsfw_content", "categories",
    "versions"};

template <class T>
JsonResult<void> assign(JsonResult<T> value, T& out) {
  if (!value) return orvel::make_unexpected(std::move(value).error());
  out = std::move(*value);
  return {};
}

// Copies the text into the arena, because the cursor's view lasts no longer than the element and
// may lie in a buffer the next text reuses.
JsonResult<std::string_view> read_text(Reader& r) {
  auto text = r.c.read_string_view();
  if (!text) return orvel::make_unexpected(std::move(text).error());
  return r.arena.store(*text);
}

// A list of texts, each and the list itself held once per page.
JsonResult<std::span<const std::string_view>> read_list(Reader& r, ListMemo& memo) {
  std::vector<std::string_view>& list = r.scratch.list;
  list.clear();
  bool as_before = true;  // every text so far is the memo's at the same place
  ORVEL_JSON_TRY(r.c.begin_array());
  for (;;) {
    auto more = r.c.has_next_element();
    if (!more) return orvel::make_unexpected(std::move(more).error());
    if (!*more) break;
    auto text = r.c.read_string_view();
    if (!text) return orvel::make_unexpected(std::move(text).error());
    const std::size_t at = list.size();
    // With a memo of [A, B, C] and a new list [A, B, D], A and B are taken from the memo by plain
    // comparison and only D needs a hash lookup. After the first difference every later text is
    // interned.
    if (as_before && at < memo.texts.size() && memo.texts[at] == *text) {
      list.push_back(memo.texts[at]);
      continue;
    }
    as_before = false;
    list.push_back(r.arena.intern(*text));
  }
  // The sizes must match too: [A, B] passes every comparison against [A, B, C] and is still
  // another list. An empty list against a fresh memo returns the empty span.
  if (as_before && list.size() == memo.texts.size()) return memo.interned;
  memo.interned = r.arena.intern_list(list);
  memo.texts.assign(list.begin(), list.end());
  return memo.interned;
}

using Version = ThunderstoreIndexVersion;

// Keeps a version's text until the version is whole, copying it only when the cursor's buffer
// holds it.
JsonResult<void> hold_text(Reader& r, Version::Text slot) {
  auto text = r.c.read_string_view();
  if (!text) return orvel::make_unexpected(std::move(text).error());
  // Pointers into different buffers have no specified order under the built-in <=, while
  // std::less_equal orders them consistently.
  const std::less_equal<const char*> not_after;
  const char* begin = r.element.data();
  if (not_after(begin, text->data()) &&
      not_after(text->data() + text->size(), begin + r.element.size())) {
    r.scratch.texts[slot] = *text;
  } else {
    // Each slot has its own string, so the next text cannot overwrite this one when the cursor
    // reuses its buffer.
    r.scratch.copies[slot].assign(*text);
    r.scratch.texts[slot] = r.scratch.copies[slot];
  }
  return {};
}

// The keys may come in any order, but the arena needs the six texts in the order of Version::Text.
// They are therefore held in the scratch first and joined only when the whole record has been
// read.
JsonResult<Version> read_version(Reader& r) {
  std::span<const std::string_view> dependencies;
  std::uint64_t downloads = 0;
  bool is_active = false;
  ORVEL_JSON_TRY(read_record(r.c, kVersionFields, [&](std::size_t i) -> JsonResult<void> {
    switch (i) {
      case 0:
        return hold_text(r, Version::kVersionNumber);
      case 1:
        return hold_text(r, Version::kDescription);
      case 2:
        return hold_text(r, Version::kIcon);
      case 3:
        return assign(read_list(r, r.scratch.dependencies), dependencies);
      case 4:
        return hold_text(r, Version::kDownloadUrl);
      case 5:
        return assign(r.c.read_u64(), downloads);
      case 6:
        return hold_text(r, Version::kDateCreated);
      case 7:
        return hold_text(r, Version::kWebsiteUrl);
      default:
        return assign(r.c.read_bool(), is_active);
    }
  }));
  // Every field was read, so every text is held.
  std::size_t total = 0;
  for (std::string_view text : r.scratch.texts) total += text.size();
  // The ends are kept in 32 bits, so a larger total would be cut off and text() would return wrong
  // ranges.
  if (total > std::numeric_limits<std::uint32_t>::max()) {
    return orvel::make_unexpected(record_error("texts too long"));
  }
  char* const joined = r.arena.allocate(total);
  // Each entry is the offset just past its text. A version number of 5 bytes and a description of
  // 4 give ends 5 and 9, so text(kDescription) is the bytes 5 to 8.
  std::array<std::uint32_t, Version::kTextCount> ends{};
  std::size_t at = 0;
  for (std::size_t k = 0; k < Version::kTextCount; ++k) {
    const std::string_view text = r.scratch.texts[k];
    // An empty view may have a null pointer, and so may `joined` when all six are empty; memcpy
    // must not be given null even for zero bytes.
    if (!text.empty()) std::memcpy(joined + at, text.data(), text.size());
    at += text.size();
    ends[k] = static_cast<std::uint32_t>(at);
  }
  // allocate returns null for a total of zero, so an empty literal stands in and text() still adds
  // its offsets to a real pointer.
  return Version(joined ? joined : "", ends, dependencies, downloads, is_active);
}

JsonResult<void> read_versions(Reader& r, std::vector<Version>& out) {
  // Grows once and is reused by later packages; the versions are small values whose pointers lead
  // into the arena, so copying them out is enough.
  std::vector<Version>& versions = r.scratch.versions;
  versions.clear();
  ORVEL_JSON_TRY(r.c.begin_array());
  for (;;) {
    auto more = r.c.has_next_element();
    if (!more) return orvel::make_unexpected(std::move(more).error());
    if (!*more) break;
    auto version = read_version(r);
    if (!version) return orvel::make_unexpected(std::move(version).error());
    versions.push_back(*version);
  }
  out.assign(versions.begin(), versions.end());  // exactly as many as there are
  return {};
}

// The views in the result point into the arena, so the record outlives the element but must not
// outlive the page's arena.
JsonResult<ThunderstoreIndexPackage> read_package(Reader& r) {
  ThunderstoreIndexPackage p;
  ORVEL_JSON_TRY(read_record(r.c, kPackageFields, [&](std::size_t i) -> JsonResult<void> {
    switch (i) {
      case 0:
        return assign(read_text(r), p.owner);
      case 1:
        return assign(read_text(r), p.name);
      case 2:
        return assign(read_text(r), p.full_name);
      case 3:
        return assign(read_text(r), p.package_url);
      case 4:
        return assign(read_text(r), p.date_updated);
      case 5:
        return assign(r.c.read_bool(), p.is_deprecated);
      case 6:
        return assign(r.c.read_bool(), p.has_nsfw_content);
      case 7:
        return assign(read_list(r, r.scratch.categories), p.categories);
      default:
        return read_versions(r, p.versions);
    }
  }));
  return p;
}

// Inflates a whole gzip document of at most `limit` bytes of output.
orvel::expected<std::string, std::string> gunzip_whole(std::string_view bytes, std::uint64_t limit);

}  // namespace

// Cuts `size` bytes from the shared block, or returns null for zero. Blocks are never resized or
// moved, which keeps every view handed out earlier valid. There is no alignment, so the room is
// for characters only.
char* TextArena::allocate(std::size_t size) {
  if (size == 0) return nullptr;
  if (size > kArenaBlock / 4) {
    // A long text gets its own block, so the shared one is not left mostly empty.
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
    // next_ and room_ are left alone, so the shared block goes on being filled although it is no
    // longer the last in blocks_.
    return blocks_.back().get();
  }
  // The rest of the old block is given up. Since `size` is at most 16 KiB here, less than that is
  // lost.
  if (room_ < size) {
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(kArenaBlock));
    next_ = blocks_.back().get();
    room_ = kArenaBlock;
  }
  char* const at = next_;
  next_ += size;
  room_ -= size;
  return at;
}

std::string_view TextArena::store(std::string_view text) {
  if (text.empty()) return {};
  char* const at = allocate(text.size());
  std::memcpy(at, text.data(), text.size());
  return {at, text.size()};
}

// The set holds views of the stored copy, not of `text`, whose bytes may be gone after the call.
// Equal texts thus share one address, which intern_list depends on.
std::string_view TextArena::intern(std::string_view text) {
  if (auto found = interned_.find(text); found != interned_.end()) return *found;
  const std::string_view stored = store(text);
  interned_.insert(stored);
  return stored;
}

// Looks a list up by the raw bytes of its views, pointer and length. This finds a repeat only when
// the texts came from intern; equal texts stored at two addresses would count as different lists.
std::span<const std::string_view> TextArena::intern_list(std::span<const std::string_view> list) {
  if (list.empty()) return {};
  const auto bytes_of = [](const std::string_view* views, std::size_t count) {
    return std::string_view(reinterpret_cast<const char*>(views), count * sizeof(std::string_view));
  };
  if (auto found = interned_lists_.find(bytes_of(list.data(), list.size()));
      found != interned_lists_.end()) {
    // The key's bytes are the stored array itself, so they can be read back as views. Equal byte
    // length means the same count.
    return {reinterpret_cast<const std::string_view*>(found->data()), list.size()};
  }
  std::string_view* stored = nullptr;
  if (list.size() > kListBlock / 4) {
    list_blocks_.push_back(std::make_unique_for_overwrite<std::string_view[]>(list.size()));
    stored = list_blocks_.back().get();
  } else {
    if (list_room_ < list.size()) {
      list_blocks_.push_back(std::make_unique_for_overwrite<std::string_view[]>(kListBlock));
      list_next_ = list_blocks_.back().get();
      list_room_ = kListBlock;
    }
    stored = list_next_;
    list_next_ += list.size();
    list_room_ -= list.size();
  }
  std::copy(list.begin(), list.end(), stored);
  // The key must cover the stored array, because the caller's list is scratch that the next record
  // overwrites.
  interned_lists_.insert(bytes_of(stored, list.size()));
  return {stored, list.size()};
}

// Swapping with an empty set releases the tables themselves, where clear() may keep the buckets.
// The blocks stay, so views and spans remain valid.
void TextArena::seal() {
  std::unordered_set<std::string_view>().swap(interned_);
  std::unordered_set<std::string_view>().swap(interned_lists_);
}

struct ListingDecoder::Inflater {
  z_stream stream{};
  bool ended = false;  // the last member's trailer was read
  std::unique_ptr<char[]> out = std::make_unique_for_overwrite<char[]>(kStreamChunk);
  // 15 is the largest window, and adding 16 makes zlib accept only the gzip wrapping and check its
  // header and trailer.
  Inflater() { inflateInit2(&stream, 15 + 16); }
  ~Inflater() { inflateEnd(&stream); }
};

ListingDecoder::ListingDecoder(Element element, std::uint64_t decoded_limit)
    : element_(element),
      decoded_limit_(decoded_limit),
      scratch_(std::make_unique<ListingScratch>()) {}
// Defined here, where Inflater and ListingScratch are complete, because unique_ptr needs the whole
// type to delete it.
ListingDecoder::~ListingDecoder() = default;

// Keeps the first reason if called again, and returns false so a caller can end with `return
// fail(...)`.
bool ListingDecoder::fail(std::string_view sentence) {
  if (!failed_) error_ = std::string(sentence);
  failed_ = true;
  return false;
}

// Takes chunks of any size. Until two bytes have come they are only held, since the gzip test
// needs both; after that each chunk goes straight to feed_json or through inflate.
bool ListingDecoder::feed(std::string_view raw) {
  if (failed_) return false;
  raw_seen_ += raw.size();
  // The limit covers the incoming bytes here and the inflated bytes below, so a plain document is
  // bounded as well as a packed one.
  if (raw_seen_ > decoded_limit_) return fail(kTooLarge);
  if (form_ == Form::unknown) {
    head_.append(raw);
    if (head_.size() < 2) return true;
    form_ = is_gzip(head_) ? Form::gzip : Form::plain;
    if (form_ == Form::gzip) inflater_ = std::make_unique<Inflater>();
    std::string held = std::move(head_);
    head_.clear();
    // The held bytes were already counted and the call below counts them again. That call goes no
    // deeper, because form_ is now set.
    raw_seen_ -= held.size();
    return feed(held);
  }
  if (form_ == Form::plain) return feed_json(raw);

  z_stream& z = inflater_->stream;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  z.avail_in = static_cast<uInt>(raw.size());
  char* const out = inflater_->out.get();
  while (z.avail_in > 0) {
    if (inflater_->ended) {
      // Another member follows; anything that is no gzip member fails its header check.
      inflateReset(&z);
      inflater_->ended = false;
    }
    z.next_out = reinterpret_cast<Bytef*>(out);
    z.avail_out = static_cast<uInt>(kStreamChunk);
    const int ret = inflate(&z, Z_NO_FLUSH);
    if (ret != Z_OK && ret != Z_STREAM_END && ret != Z_BUF_ERROR) return fail(kUnreadableArchive);
    const std::size_t produced = kStreamChunk - z.avail_out;
    // Counted over all members together, so splitting the data into many gzip members does not get
    // a fresh limit.
    decoded_seen_ += produced;
    if (decoded_seen_ > decoded_limit_) return fail(kTooLarge);
    if (!feed_json(std::string_view(out, produced))) return false;
    // The reset waits until more input is there. A document that stops exactly after a member thus
    // leaves `ended` set, which finish requires.
    if (ret == Z_STREAM_END) inflater_->ended = true;
    // No progress was possible, so the loop would spin; the rest has to come with the next chunk.
    if (ret == Z_BUF_ERROR && produced == 0) break;
  }
  return true;
}

// Only here can a cut-off document be told from one still arriving. An empty document ends as
// invalid data, because the top array never opened.
bool ListingDecoder::finish() {
  if (failed_) return false;
  if (form_ == Form::unknown) {
    // Fewer than two bytes: plain text (a lone 1F included).
    form_ = Form::plain;
    std::string held = std::move(head_);
    if (!feed_json(held)) return false;
  }
  // The stream stopped inside a member, so its checksum was never verified, even if the JSON array
  // already looked closed.
  if (form_ == Form::gzip && !inflater_->ended) return fail(kUnreadableArchive);
  if (top_ != Top::done) return fail(kInvalidData);
  page_.arena->seal();
  return true;
}

// Finds the end by counting brackets outside strings, keeping depth_, in_string_ and escaped_
// between chunks. It does not compare the kinds of bracket; that is left to the cursor in
// element_done.
std::size_t ListingDecoder::element_end(std::string_view text, std::size_t i) {
  const char* const p = text.data();
  const std::size_t n = text.size();
  while (i < n) {
    if (in_string_) {
      // Set only when the last chunk ended in an odd run of backslashes, so it concerns just the
      // first byte of this one.
      if (escaped_) {
        escaped_ = false;
        ++i;
        continue;
      }
      // Texts are most of a listing's bytes: jump from quote to quote, and tell an escaped quote
      // by the backslashes right before it (i itself is never escaped).
      const void* quote = std::memchr(p + i, '"', n - i);
      if (!quote) {
        std::size_t run = 0;
        while (run < n - i && p[n - 1 - run] == '\\') ++run;
        // An odd run leaves its last backslash waiting for the next chunk's first byte; in an even
        // run they pair off among themselves.
        escaped_ = run % 2 == 1;
        return std::string_view::npos;
      }
      const auto at = static_cast<std::size_t>(static_cast<const char*>(quote) - p);
      // In \" the run is 1 and the quote belongs to the text; in \\" it is 2 and the quote closes
      // the string. The count stops at i, so a backslash already used up by escaped_ is not
      // counted twice.
      std::size_t run = 0;
      while (at - run > i && p[at - 1 - run] == '\\') ++run;
      i = at + 1;
      if (run % 2 == 1) continue;
      in_string_ = false;
      // Depth zero means the element is itself a string, as in the index of texts; inside a
      // package the string is only a part.
      if (depth_ == 0) return at;
      continue;
    }
    const char d = p[i];
    if (d == '"') {
      in_string_ = true;
    } else if (d == '{' || d == '[') {
      ++depth_;
    } else if (d == '}' || d == ']') {
      if (--depth_ == 0) return i;
    }
    ++i;
  }
  return std::string_view::npos;
}

// `element` may be a view of the chunk or of current_, both soon overwritten, so everything kept
// is copied out here. The cursor must also reach the end, or trailing bytes would pass unnoticed.
bool ListingDecoder::element_done(std::string_view element) {
  JsonCursor c(element);
  if (element_ == Element::text) {
    auto text = c.read_string();
    if (!text || !c.finish()) return fail(kInvalidData);
    texts_.push_back(std::move(*text));
  } else {
    Reader reader{c, element, *page_.arena, *scratch_};
    auto package = read_package(reader);
    if (!package || !c.finish()) return fail(kInvalidData);
    page_.packages.push_back(std::move(*package));
  }
  return true;
}

// Walks the top array one state at a time; top_ and current_ carry an unfinished element over to
// the next call. White space is skipped only between elements.
bool ListingDecoder::feed_json(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const char c = text[i];
    switch (top_) {
      case Top::before:
        if (is_ws(c)) break;
        if (c != '[') return fail(kInvalidData);
        top_ = Top::first_or_close;
        break;
      case Top::first_or_close:
      case Top::after_comma:
        if (is_ws(c)) break;
        // A closing bracket is accepted only right after the opening one, so [] is an empty
        // listing while a trailing comma, as in [a,], is refused.
        if (c == ']' && top_ == Top::first_or_close) {
          top_ = Top::done;
          break;
        }
        // A package may be an object or an array of values, the two forms read_record knows; a
        // text must open with a quote.
        if (element_ == Element::package ? (c != '{' && c != '[') : c != '"') {
          return fail(kInvalidData);
        }
        top_ = Top::element;
        depth_ = 0;
        in_string_ = false;
        escaped_ = false;
        current_.clear();
        continue;  // the element's first byte is scanned below
      case Top::element: {
        const std::size_t end = element_end(text, i);
        if (end == std::string_view::npos) {
          current_.append(text.substr(i));
          return true;
        }
        // An element that began in this chunk is read where it lies; only one that runs across
        // chunks is gathered first.
        std::string_view element = text.substr(i, end - i + 1);
        // Empty exactly when the element began in this chunk, because a carried element has left
        // at least its first byte here. Hence the clear after each element.
        if (!current_.empty()) {
          current_.append(element);
          element = current_;
        }
        if (!element_done(element)) return false;
        current_.clear();
        top_ = Top::after_element;
        i = end + 1;
        continue;
      }
      case Top::after_element:
        if (is_ws(c)) break;
        if (c == ',') {
          top_ = Top::after_comma;
        } else if (c == ']') {
          top_ = Top::done;
        } else {
          return fail(kInvalidData);
        }
        break;
      case Top::done:
        if (!is_ws(c)) return fail(kInvalidData);
        break;
    }
    ++i;
  }
  return true;
}

namespace {

orvel::expected<std::string, std::string> gunzip_whole(std::string_view bytes,
                                                       std::uint64_t limit) {
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK)
    return orvel::make_unexpected(std::string(kUnreadableArchive));
  std::string out;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  std::array<char, kInflateChunk> chunk;
  bool ended = false;
  std::string failure;
  while (failure.empty()) {
    // Stops only between members: with no input left the document is complete, otherwise the next
    // member starts with a fresh header.
    if (ended) {
      if (z.avail_in == 0) break;
      inflateReset(&z);
      ended = false;
    }
    z.next_out = reinterpret_cast<Bytef*>(chunk.data());
    z.avail_out = static_cast<uInt>(chunk.size());
    const int ret = inflate(&z, Z_NO_FLUSH);
    const std::size_t produced = chunk.size() - z.avail_out;
    if (ret != Z_OK && ret != Z_STREAM_END) {
      failure = kUnreadableArchive;  // damaged, or the input ended inside a member
      break;
    }
    // Tested before appending, so `out` never grows past the limit and the overshoot is at most
    // one 64 KiB chunk.
    if (out.size() + produced > limit) {
      failure = kTooLarge;
      break;
    }
    out.append(chunk.data(), produced);
    if (ret == Z_STREAM_END) ended = true;
  }
  // Failures break out of the loop instead of returning, so zlib's state is released on this one
  // path.
  inflateEnd(&z);
  if (!failure.empty()) return orvel::make_unexpected(std::move(failure));
  return out;
}

}  // namespace

// Inflates a packed index in full before decoding. The single space fed first is harmless to JSON
// and fills the first of the two bytes the decoder tests, so the text is not taken for gzip a
// second time.
orvel::expected<std::vector<std::string>, std::string> parse_catalog_index(std::string_view bytes) {
  if (bytes.size() > kDecodedLimit) return orvel::make_unexpected(std::string(kTooLarge));
  std::string inflated;
  std::string_view text = bytes;
  if (is_gzip(bytes)) {
    auto out = gunzip_whole(bytes, kDecodedLimit);
    if (!out) return orvel::make_unexpected(std::move(out).error());
    inflated = std::move(*out);
    text = inflated;
  }
  ListingDecoder decoder(ListingDecoder::Element::text);
  // Plain from here: a text that itself starts 1F 8B is no JSON either way.
  if (!decoder.feed(" ") || !decoder.feed(text) || !decoder.finish()) {
    return orvel::make_unexpected(std::string(decoder.error()));
  }
  return decoder.take_texts();
}

orvel::expected<ListingPage, std::string> parse_catalog_page(std::string_view bytes) {
  ListingDecoder decoder(ListingDecoder::Element::package);
  if (!decoder.feed(bytes) || !decoder.finish()) {
    return orvel::make_unexpected(std::string(decoder.error()));
  }
  return decoder.take_page();
}

// The pointer leads into package.versions and is good only while that vector is unchanged. The
// first active version in listed order wins; version numbers are not compared.
const ThunderstoreIndexVersion* offered_version(const ThunderstoreIndexPackage& package) {
  if (package.is_deprecated || package.has_nsfw_content) return nullptr;
  // Only `text` is lowered, and only in ASCII, so `word` must be given in lower case.
  const auto lowered_contains = [](std::string_view text, std::string_view word) {
    if (word.size() > text.size()) return false;
    for (std::size_t at = 0; at + word.size() <= text.size(); ++at) {
      std::size_t i = 0;
      while (i < word.size() && ascii_lower(text[at + i]) == word[i]) ++i;
      if (i == word.size()) return true;
    }
    return false;
  };
  // With the length fixed at 8, containing the word means being equal to it: R2ModMan is left out,
  // a longer name that includes it is not.
  if (package.name.size() == 8 && lowered_contains(package.name, "r2modman")) return nullptr;
  for (std::string_view category : package.categories) {
    // Matches anywhere in the category, so Modpacks counts too.
    if (lowered_contains(category, "modpack")) return nullptr;
  }
  for (const ThunderstoreIndexVersion& v : package.versions) {
    if (v.is_active()) return &v;
  }
  return nullptr;
}

std::uint64_t offered_downloads(const ThunderstoreIndexPackage& package) {
  std::uint64_t downloads = 0;
  for (const ThunderstoreIndexVersion& v : package.versions) {
    if (!v.is_active()) continue;
    // Comparing with the room left avoids the wrap: at 5 below the maximum, 10 more downloads
    // exceed the room of 5 and the sum stays at the maximum.
    const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - downloads;
    downloads = v.downloads() > room ? std::numeric_limits<std::uint64_t>::max()
                                     : downloads + v.downloads();
  }
  return downloads;
}

// The view points into the arena through one of the two arguments, so the page must outlive it.
std::string_view offered_updated_at(const ThunderstoreIndexPackage& package,
                                    const ThunderstoreIndexVersion& chosen) {
  return package.date_updated.empty() ? chosen.date_created() : package.date_updated;
}

// Copies every text into strings of its own, so the result stays good after the page's arena is
// gone. Version, description, links and dependencies come from the chosen version, while the
// downloads are summed over all active ones.
std::optional<LethalCompanyPackage> catalog_package_from_index(
    const ThunderstoreIndexPackage& package) {
  const ThunderstoreIndexVersion* chosen = offered_version(package);
  if (!chosen) return std::nullopt;
  const std::uint64_t downloads = offered_downloads(package);
  LethalCompanyPackage out;
  out.namespace_name = std::string(package.owner);
  out.name = std::string(package.name);
  out.full_name = std::string(package.full_name);
  out.version = std::string(chosen->version_number());
  out.description = std::string(chosen->description());
  out.icon_url = std::string(chosen->icon());
  out.package_url = std::string(package.package_url);
  out.website_url = std::string(chosen->website_url());
  out.download_url = std::string(chosen->download_url());
  out.downloads = downloads;
  // The same choice as in offered_updated_at, so the two have to be changed together.
  out.updated_at =
      std::string(package.date_updated.empty() ? chosen->date_created() : package.date_updated);
  out.dependencies.assign(chosen->dependencies().begin(), chosen->dependencies().end());
  out.categories.assign(package.categories.begin(), package.categories.end());
  return out;
}

}  // namespace orvel::lethal_company
