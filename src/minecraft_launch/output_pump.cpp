#include "minecraft_launch/output_pump.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/text/text.hpp"
#include "core/text/utf8.hpp"

namespace orvel::minecraft_launch {
namespace {

constexpr char32_t kEsc = 0x1b;

enum class MarkKind : std::uint8_t { sensitive, error, warning };

// What the console looks for in a line, lower case. Each is found through one of its bytes (the
// anchor, the first of "kbz]x" in it): those are rare in game output, so most of a line is passed
// over sixteen bytes at a time, and a marker is compared only where its anchor stands.
struct Marker {
  std::string_view text;
  MarkKind kind;
  std::size_t anchor;
  char neighbour;  // the byte before the anchor, or after it when the marker starts with it
};

constexpr std::string_view kAnchorBytes = "kbz]x";

constexpr Marker marker(std::string_view text, MarkKind kind) {
  const std::size_t anchor = text.find_first_of(kAnchorBytes);
  return Marker{text, kind, anchor, anchor > 0 ? text[anchor - 1] : text[anchor + 1]};
}

// Those with the same anchor byte stand together.
constexpr Marker kMarkers[] = {
    marker("--accesstoken", MarkKind::sensitive),
    marker("access_token", MarkKind::sensitive),
    marker("refresh_token", MarkKind::sensitive),
    marker("accesstoken", MarkKind::sensitive),
    marker("refreshtoken", MarkKind::sensitive),
    marker("bearer ", MarkKind::sensitive),
    marker("authorization:", MarkKind::sensitive),
    marker("xsts token", MarkKind::sensitive),
    marker("exception in thread", MarkKind::error),
    marker("/error]", MarkKind::error),
    marker("[error]", MarkKind::error),
    marker("/fatal]", MarkKind::error),
    marker("[fatal]", MarkKind::error),
    marker("/warn]", MarkKind::warning),
    marker("[warn]", MarkKind::warning),
    marker("[warning]", MarkKind::warning),
};

constexpr char anchor_of(const Marker& m) {
  return m.text[m.anchor];
}

static_assert(std::ranges::all_of(kMarkers, [](const Marker& m) {
  return m.anchor != std::string_view::npos &&
         std::ranges::none_of(m.text, [](char c) { return c >= 'A' && c <= 'Z'; });
}));
static_assert([] {
  for (std::size_t i = 0; i < std::size(kMarkers); ++i) {
    for (std::size_t j = i + 1; j < std::size(kMarkers); ++j) {
      if (anchor_of(kMarkers[j]) == anchor_of(kMarkers[i]) &&
          anchor_of(kMarkers[j - 1]) != anchor_of(kMarkers[i])) {
        return false;
      }
    }
  }
  return true;
}());

constexpr char ascii_uppercase(char c) {
  return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
}

// The markers anchored at each byte value, as a range of kMarkers.
struct MarkerRange {
  std::uint8_t first = 0;
  std::uint8_t last = 0;
};

constexpr std::array<MarkerRange, 256> marker_ranges() {
  std::array<MarkerRange, 256> ranges{};
  for (std::size_t i = 0; i < std::size(kMarkers); ++i) {
    const char lower = anchor_of(kMarkers[i]);
    for (char c : {lower, ascii_uppercase(lower)}) {
      auto& range = ranges[static_cast<unsigned char>(c)];
      if (range.first == range.last) range.first = static_cast<std::uint8_t>(i);
      range.last = static_cast<std::uint8_t>(i + 1);
    }
  }
  return ranges;
}

constexpr std::array<MarkerRange, 256> kMarkerRanges = marker_ranges();

// Bits of a byte's class. `kUnclean`: a byte a clean line may hold only as part of valid UTF-8
// that is no C1 control (every byte from 0x80), or never (controls but TAB, and DEL).
constexpr std::uint8_t kUnclean = 1;
constexpr std::uint8_t kMarkerAnchor = 2;
constexpr std::uint8_t kSecretAnchor[] = {4, 8};

using ByteClasses = std::array<std::uint8_t, 256>;

constexpr ByteClasses marker_classes() {
  ByteClasses classes{};
  for (unsigned b = 0; b < 256; ++b) {
    if ((b < 0x20 && b != '\t') || b >= 0x7f) classes[b] = kUnclean;
    if (kMarkerRanges[b].first != kMarkerRanges[b].last) classes[b] |= kMarkerAnchor;
  }
  return classes;
}

constexpr ByteClasses kMarkerClasses = marker_classes();

struct Marks {
  bool sensitive = false;
  bool error = false;
  bool warning = false;
  bool secret = false;   // a secret occurs in the text
  bool unclean = false;  // the text needs strip_terminal_controls (only a validating scan says)

  bool& of(MarkKind kind) {
    return kind == MarkKind::sensitive ? sensitive : kind == MarkKind::error ? error : warning;
  }
};

bool is_continuation(unsigned char b) {
  return (b & 0xc0) == 0x80;
}

// The length of the valid UTF-8 sequence at `at` that is no C1 control, or 0.
std::size_t clean_sequence_length(const unsigned char* p, std::size_t at, std::size_t size) {
  const unsigned char lead = p[at];
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
    if (lead == 0xc2) low = 0xa0;  // C2 80..9F are the C1 controls
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  if (size - at < length || p[at + 1] < low || p[at + 1] > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (!is_continuation(p[at + k])) return 0;
  }
  return length;
}

bool is_dropped_control(char32_t c) {
  return c != U'\t' && (c < 0x20 || c == 0x7f || (c >= 0x80 && c <= 0x9f));
}

// Control characters and terminal escape sequences out; TAB stays. Bytes that are not UTF-8 come
// out as U+FFFD, one for each maximal ill-formed subpart.
void strip_terminal_controls(std::string_view raw, std::string& out) {
  out.clear();
  std::size_t position = 0;
  while (position < raw.size()) {
    const std::size_t start = position;
    // Printable ASCII, most of any line, is copied a run at a time.
    while (position < raw.size() && static_cast<unsigned char>(raw[position]) >= 0x20 &&
           static_cast<unsigned char>(raw[position]) < 0x7f) {
      ++position;
    }
    if (position != start) {
      out.append(raw, start, position - start);
      continue;
    }
    const char32_t c = core::next_code_point(raw, position);
    if (c == kEsc) {
      if (position < raw.size() && raw[position] == '[') {
        // A control sequence runs up to and including its final character (@ to ~).
        ++position;
        while (position < raw.size()) {
          const char32_t final_or_not = core::next_code_point(raw, position);
          if (final_or_not >= 0x40 && final_or_not <= 0x7e) break;
        }
      }
      continue;  // a lone ESC goes; what follows is judged on its own
    }
    if (is_dropped_control(c)) continue;
    if (c == core::replacement_character) {
      core::append_utf8(out, c);
    } else {
      out.append(raw, start, position - start);  // valid UTF-8 is its own encoding
    }
  }
}

void replace_all(std::string& text, std::string_view needle, std::string_view replacement) {
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, from)) {
    out.append(text, from, at - from);
    out.append(replacement);
    from = at + needle.size();
  }
  if (from == 0) return;
  out.append(text, from, std::string::npos);
  text = std::move(out);
}

std::string_view trim_trailing_white_space(std::string_view text) {
  // From the end, since only the tail matters: most lines end in a plain ASCII character.
  std::size_t end = text.size();
  while (end > 0) {
    const auto last = static_cast<unsigned char>(text[end - 1]);
    if (last < 0x80) {
      if (last == ' ' || (last >= '\t' && last <= '\r')) {
        --end;
        continue;
      }
      break;
    }
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xc0) == 0x80) {
      --start;
    }
    std::size_t position = start;
    const char32_t c = core::next_code_point(text, position);
    if (position != end || !core::is_white_space(c)) break;
    end = start;
  }
  return text.substr(0, end);
}

bool is_continuation_byte(char byte) {
  return (static_cast<unsigned char>(byte) & 0xc0) == 0x80;
}

// Whether a character of `secret` ends after its first `k` bytes.
bool ends_whole_character(std::string_view secret, std::size_t k) {
  return k == secret.size() || !is_continuation_byte(secret[k]);
}

// A secret cut off where the pump stopped keeping the line: its visible end is the start of the
// secret, or the start is visible anywhere. Errs towards hiding.
bool shows_cut_secret(std::string_view text, std::string_view secret) {
  const std::string_view tail = trim_trailing_white_space(text);
  const std::size_t longest = std::min<std::size_t>(16, secret.size());
  for (std::size_t k = 1; k <= longest; ++k) {
    if (ends_whole_character(secret, k) && tail.ends_with(secret.substr(0, k))) return true;
  }
  if (secret.size() < 16) return false;
  std::size_t k = 16;
  while (k > 0 && !ends_whole_character(secret, k)) --k;
  return k > 0 && text.find(secret.substr(0, k)) != std::string_view::npos;
}

// Compared outwards from the anchor: the bytes next to it tell most markers apart.
bool marker_at(const unsigned char* p, std::size_t size, std::size_t at, const Marker& m) {
  if (at < m.anchor || size - (at - m.anchor) < m.text.size()) return false;
  const unsigned char* start = p + (at - m.anchor);
  for (std::size_t k = m.anchor; k-- > 0;) {
    if (core::ascii_lowercase(static_cast<char>(start[k])) != m.text[k]) return false;
  }
  for (std::size_t k = m.anchor + 1; k < m.text.size(); ++k) {
    if (core::ascii_lowercase(static_cast<char>(start[k])) != m.text[k]) return false;
  }
  return true;
}

// The scan below stops at an anchor only where the byte before it is one a marker anchored there
// has next to it (or at every 'b' and 'x', whose markers name the byte after them): the table of
// markers must not outgrow those pairs.
constexpr bool anchored_as_scanned(const Marker& m) {
  const char anchor = anchor_of(m);
  if (anchor == 'b' || anchor == 'x') return true;
  if (m.anchor == 0) return false;
  if (anchor == 'k') return m.neighbour == 'o';
  if (anchor == 'z') return m.neighbour == 'i';
  if (anchor == ']') {
    return m.neighbour == 'r' || m.neighbour == 'l' || m.neighbour == 'n' || m.neighbour == 'g';
  }
  return false;
}
static_assert(std::ranges::all_of(kMarkers, anchored_as_scanned));

#if defined(__SSE2__)
// A bit for each of the 16 bytes at `p` whose class may be other than 0 (a few more do no harm).
// `before` holds the byte before each of them (NUL before the line's first).
unsigned maybe_classed(const unsigned char* p, __m128i before, __m128i secret_anchors0,
                       __m128i secret_anchors1) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // Signed, below 0x20 is every control and every byte from 0x80.
  __m128i hit =
      _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)), _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7f)));
  // With 0x20 set, a capital reads as its small letter and ']' as '}'.
  const __m128i folded = _mm_or_si128(v, _mm_set1_epi8(0x20));
  const __m128i folded_before = _mm_or_si128(before, _mm_set1_epi8(0x20));
  const auto is = [](__m128i bytes, char c) { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)); };
  hit = _mm_or_si128(hit, _mm_or_si128(is(folded, 'b'), is(folded, 'x')));
  hit = _mm_or_si128(hit, _mm_and_si128(is(folded, 'k'), is(folded_before, 'o')));
  hit = _mm_or_si128(hit, _mm_and_si128(is(folded, 'z'), is(folded_before, 'i')));
  const __m128i bracket_neighbour =
      _mm_or_si128(_mm_or_si128(is(folded_before, 'r'), is(folded_before, 'l')),
                   _mm_or_si128(is(folded_before, 'n'), is(folded_before, 'g')));
  hit = _mm_or_si128(hit, _mm_and_si128(is(folded, '}'), bracket_neighbour));
  hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, secret_anchors0));
  hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, secret_anchors1));
  return static_cast<unsigned>(_mm_movemask_epi8(hit));
}

// The 16 bytes before those at `p + at` within a text starting at `p`, NUL before the first.
__m128i bytes_before(const unsigned char* p, std::size_t at) {
  if (at > 0) return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at - 1));
  return _mm_slli_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), 1);
}
#endif

std::string_view level_of(const Marks& marks, StreamKind stream) {
  if (marks.error) return "error";
  if (stream == StreamKind::standard_error) return "warning";
  if (marks.warning) return "warning";
  return "output";
}

// Cleans, redacts and classifies lines against one set of secrets; holds the scratch text of the
// lines that need more than a look.
class LineFilter {
 public:
  explicit LineFilter(const SessionSecrets& secrets) : classes_(kMarkerClasses) {
    const std::string* all[] = {&secrets.access_token, &secrets.refresh_token};
    for (std::size_t s = 0; s < 2; ++s) {
      secrets_[s] = SecretSearch{*all[s], 0, false};
      if (all[s]->empty() || !fits_anchor_search(*all[s])) continue;
      secrets_[s].anchor = rarest_byte(*all[s]);
      secrets_[s].by_anchor = true;
      const char anchor = (*all[s])[secrets_[s].anchor];
      classes_[static_cast<unsigned char>(anchor)] |= kSecretAnchor[s];
#if defined(__SSE2__)
      secret_anchors_[s] = _mm_set1_epi8(anchor);
#endif
    }
  }

  struct Line {
    std::string_view text;  // empty: nothing to show
    std::string_view level;
  };

  // The view lives until the next call or until `raw` goes.
  Line filter(std::string_view raw, std::size_t raw_length, StreamKind stream) {
    Marks marks = scan<true>(raw);
    std::string_view text = raw;
    if (marks.unclean) {
      strip_terminal_controls(raw, cleaned_);
      text = cleaned_;
      marks = scan<false>(text);
    }
    for (const SecretSearch& secret : secrets_) {
      if (!secret.by_anchor && !secret.text.empty() && text.find(secret.text) != text.npos) {
        marks.secret = true;
      }
    }
    // A secret to clear, or a line cut where a secret may start: the careful way, and the marks
    // of what is left once the secrets are gone.
    if (marks.secret || raw_length >= kMaxLineBytes) {
      redacted_.assign(text);
      for (const SecretSearch& secret : secrets_) {
        if (secret.text.empty()) continue;
        replace_all(redacted_, secret.text, kRedacted);
        if (raw_length >= kMaxLineBytes && shows_cut_secret(redacted_, secret.text)) {
          return hidden(stream);
        }
      }
      text = redacted_;
      marks = scan<false>(text);
    }
    if (marks.sensitive) return hidden(stream);
    return Line{trim_trailing_white_space(text), level_of(marks, stream)};
  }

  // The marks of `text` as it stands. With `kValidate`, stops at the first byte that needs
  // cleaning and says so; without, such bytes are passed over.
  template <bool kValidate>
  Marks scan(std::string_view text) const {
    Marks marks;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::size_t checked_to = 0;  // the end of the last UTF-8 sequence found valid
    // False once the scan can stop.
    const auto visit = [&](std::size_t i) {
      const std::uint8_t cls = classes_[p[i]];
      if (cls == 0 || i < checked_to) return true;
      if (cls & kUnclean) {
        if constexpr (kValidate) {
          const std::size_t length = p[i] < 0x80 ? 0 : clean_sequence_length(p, i, size);
          if (length == 0) {
            marks.unclean = true;
            return false;
          }
          checked_to = i + length;
        }
        return true;  // no anchor is one of these bytes
      }
      if (cls & kMarkerAnchor) {
        const MarkerRange range = kMarkerRanges[p[i]];
        // The byte before the anchor (or after, for a marker that starts with it) rules out
        // nearly every place before the whole marker is compared.
        const char before = i > 0 ? core::ascii_lowercase(static_cast<char>(p[i - 1])) : '\0';
        const char after = i + 1 < size ? core::ascii_lowercase(static_cast<char>(p[i + 1])) : '\0';
        for (std::size_t m = range.first; m < range.last; ++m) {
          const Marker& marker = kMarkers[m];
          const char neighbour = marker.anchor > 0 ? before : after;
          if (neighbour == marker.neighbour && marker_at(p, size, i, marker)) {
            marks.of(marker.kind) = true;
          }
        }
      }
      for (std::size_t s = 0; s < 2; ++s) {
        if ((cls & kSecretAnchor[s]) && !marks.secret) {
          const SecretSearch& secret = secrets_[s];
          const std::size_t from = i - secret.anchor;
          marks.secret = i >= secret.anchor && size - from >= secret.text.size() &&
                         std::memcmp(p + from, secret.text.data(), secret.text.size()) == 0;
        }
      }
      return true;
    };
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; size - i >= 16; i += 16) {
      for (unsigned bits =
               maybe_classed(p + i, bytes_before(p, i), secret_anchors_[0], secret_anchors_[1]);
           bits != 0; bits &= bits - 1) {
        if (!visit(i + static_cast<std::size_t>(std::countr_zero(bits)))) return marks;
      }
    }
    if (i < size && size >= 16) {
      // The last sixteen bytes of the line, overlapping those already seen, which the shift
      // leaves out: a load from within the line, where a copy of the rest would stall it.
      const std::size_t rest = size - i;
      for (unsigned bits = maybe_classed(p + size - 16, bytes_before(p, size - 16),
                                         secret_anchors_[0], secret_anchors_[1]) >>
                           (16 - rest);
           bits != 0; bits &= bits - 1) {
        if (!visit(i + static_cast<std::size_t>(std::countr_zero(bits)))) return marks;
      }
    } else if (i < size) {
      // A line shorter than sixteen bytes, padded with NULs that the mask leaves out.
      alignas(16) unsigned char last[16] = {};
      std::memcpy(last, p + i, size - i);
      const __m128i before =
          _mm_slli_si128(_mm_load_si128(reinterpret_cast<const __m128i*>(last)), 1);
      for (unsigned bits = maybe_classed(last, before, secret_anchors_[0], secret_anchors_[1]) &
                           ((1u << (size - i)) - 1);
           bits != 0; bits &= bits - 1) {
        if (!visit(i + static_cast<std::size_t>(std::countr_zero(bits)))) return marks;
      }
    }
#else
    for (; i < size; ++i) {
      if (!visit(i)) return marks;
    }
#endif
    return marks;
  }

 private:
  struct SecretSearch {
    std::string_view text;
    std::size_t anchor;  // the byte of the secret that the scan stops at
    bool by_anchor;      // else searched for on its own
  };

  // The scan sees only bytes outside UTF-8 sequences, and a line once cleaned holds no control
  // but TAB: a secret of other bytes is searched for on its own.
  static bool fits_anchor_search(std::string_view secret) {
    return std::ranges::all_of(secret, [](char c) {
      return c == '\t' || (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f &&
                           static_cast<unsigned char>(c) < 0x80);
    });
  }

  // The byte of the secret least likely to be common in a game's log lines, so the scan stops
  // rarely: punctuation unusual in logs, then capitals, then digits, then the rest.
  static std::size_t rarest_byte(std::string_view secret) {
    auto commonness = [](char c) {
      if (c == ' ' || c == '\t') return 5;
      if (c >= 'a' && c <= 'z') return 4;
      if (std::string_view(".:/[]-_(),'=#%\"").find(c) != std::string_view::npos) return 4;
      if (c >= '0' && c <= '9') return 3;
      if (c >= 'A' && c <= 'Z')
        return 1 + (std::string_view("EINORSTAL").find(c) != std::string_view::npos);
      return 0;
    };
    std::size_t best = 0;
    for (std::size_t k = 1; k < secret.size(); ++k) {
      if (commonness(secret[k]) < commonness(secret[best])) best = k;
    }
    return best;
  }

  Line hidden(StreamKind stream) const {
    return Line{kSensitiveOutputHidden, level_of(scan<false>(kSensitiveOutputHidden), stream)};
  }

  ByteClasses classes_;
  SecretSearch secrets_[2];
#if defined(__SSE2__)
  // Each secret's anchor byte in every lane; DEL, which the scan stops at anyway, when none.
  __m128i secret_anchors_[2] = {_mm_set1_epi8(0x7f), _mm_set1_epi8(0x7f)};
#endif
  std::string cleaned_;
  std::string redacted_;
};

// The lines a pump read since it last handed them over. A text that lives as long as the batch
// (in the pump's read buffer, or the hidden-line notice) is kept where it is; any other is copied.
class LineBatch {
 public:
  void add(std::string_view level, std::string_view text, bool lasts) {
    if (text.empty()) return;
    if (lasts) {
      pending_.push_back({level, text.data(), text.size()});
    } else {
      pending_.push_back({level, nullptr, copies_.size()});
      copies_.append(text);
      copy_ends_.push_back(copies_.size());
    }
  }

  void hand_over(std::string_view pack_id, std::string_view run_id, LaunchRunRegistry& registry) {
    if (pending_.empty()) return;
    lines_.clear();
    std::size_t copy = 0;
    for (const Pending& line : pending_) {
      if (line.data) {
        lines_.push_back(GameLine{line.level, std::string_view(line.data, line.size_or_offset)});
      } else {
        const std::size_t end = copy_ends_[copy++];
        lines_.push_back(GameLine{line.level, std::string_view(copies_).substr(
                                                  line.size_or_offset, end - line.size_or_offset)});
      }
    }
    registry.append_game_lines(pack_id, run_id, lines_);
    pending_.clear();
    copies_.clear();
    copy_ends_.clear();
  }

 private:
  struct Pending {
    std::string_view level;
    const char* data;  // null for a copied text
    std::size_t size_or_offset;
  };
  std::vector<Pending> pending_;
  std::string copies_;
  std::vector<std::size_t> copy_ends_;
  std::vector<GameLine> lines_;
};

// Whether `text` lies within `within`.
bool lies_within(std::string_view text, std::string_view within) {
  const std::less_equal<const char*> at_most;
  return at_most(within.data(), text.data()) &&
         at_most(text.data() + text.size(), within.data() + within.size());
}

}  // namespace

std::string sanitize_game_output_line(std::string_view raw, std::size_t raw_length,
                                      const SessionSecrets& secrets) {
  LineFilter filter(secrets);
  return std::string(filter.filter(raw, raw_length, StreamKind::standard_output).text);
}

std::string_view classify_game_output_line(std::string_view text, StreamKind stream) {
  static const SessionSecrets none;
  static const LineFilter no_secrets(none);
  return level_of(no_secrets.scan<false>(text), stream);
}

void pump_game_output(platform::UniqueFd pipe, std::string_view pack_id, std::string_view run_id,
                      const SessionSecrets& secrets, StreamKind stream,
                      LaunchRunRegistry& registry) {
  LineFilter filter(secrets);
  LineBatch batch;
  const auto buffer = std::make_unique_for_overwrite<char[]>(kPumpReadBytes);
  const std::string_view whole_buffer(buffer.get(), kPumpReadBytes);
  const auto keep = [&](std::string_view raw) {
    const LineFilter::Line line = filter.filter(raw, raw.size(), stream);
    batch.add(
        line.level, line.text,
        lies_within(line.text, whole_buffer) || line.text.data() == kSensitiveOutputHidden.data());
  };
  std::string line;  // a line begun in an earlier read
  line.reserve(kMaxLineBytes);
  for (;;) {
    const ssize_t got = ::read(pipe.get(), buffer.get(), kPumpReadBytes);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    std::string_view chunk(buffer.get(), static_cast<std::size_t>(got));
    while (!chunk.empty()) {
      const std::size_t lf = chunk.find('\n');
      // Past the cap the rest of the line is skipped, so memory per pump stays bounded.
      const std::string_view part =
          chunk.substr(0, std::min(lf, kMaxLineBytes - std::min(kMaxLineBytes, line.size())));
      if (lf == std::string_view::npos) {
        line.append(part);
        break;
      }
      if (line.empty()) {
        keep(part);  // the whole line is in this read: no copy
      } else {
        line.append(part);
        keep(line);
        line.clear();
      }
      chunk.remove_prefix(lf + 1);
    }
    // What one read brought reaches the console at once, before the pump waits for more.
    batch.hand_over(pack_id, run_id, registry);
  }
  if (!line.empty()) keep(line);
  batch.hand_over(pack_id, run_id, registry);
  pipe.reset();
}

std::optional<PumpHandle> spawn_output_pump(core::Runtime& runtime, platform::UniqueFd pipe,
                                            std::string pack_id, std::string run_id,
                                            std::shared_ptr<const SessionSecrets> secrets,
                                            StreamKind stream, LaunchRunRegistry& registry) {
  if (!pipe.valid()) return std::nullopt;
  if (!secrets) secrets = std::make_shared<const SessionSecrets>();
  return runtime.spawn_blocking([pipe = std::move(pipe), pack_id = std::move(pack_id),
                                 run_id = std::move(run_id), secrets = std::move(secrets), stream,
                                 &registry]() mutable {
    pump_game_output(std::move(pipe), pack_id, run_id, *secrets, stream, registry);
  });
}

std::size_t drain_output_pumps(std::span<std::optional<PumpHandle>> pumps,
                               std::chrono::milliseconds limit) {
  std::size_t done = 0;
  for (auto& pump : pumps) {
    if (pump && pump->valid() && pump->wait_for(limit)) ++done;
  }
  return done;
}

}  // namespace orvel::minecraft_launch
