// Host parsing: IPv6, IPv4 (with its hex and octal parts) and domains through UTS #46.
//
// Domains go through ICU's UTS #46 rather than libidn2: libidn2 applies IDNA2008's own rules on
// top of the mapping (it refuses emoji, leading hyphens and "--" in the third position), which
// browsers and every other WHATWG parser accept.
#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "core/url/url_detail.hpp"

namespace orvel::core::url_detail {
namespace {

UrlError fail(std::string reason) {
  return UrlError{std::move(reason)};
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// The caller must have checked is_hex first: whatever is not a digit or a lowercase letter is
// computed as if it were uppercase.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Decodes in a single pass, so "%2541" gives "%41" and not "A". A '%' without two hex digits after
// it is copied as it stands; in a host, domain_to_ascii then refuses it.
std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && is_hex(in[i + 1]) && is_hex(in[i + 2])) {
      out.push_back(static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2])));
      i += 2;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

// Strict UTF-8 check: no overlong forms, no surrogates, nothing past U+10FFFF.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    std::size_t len;
    std::uint32_t cp;
    if (b < 0x80) {
      ++i;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      cp = b & 0x07;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      auto cb = static_cast<unsigned char>(s[i + k]);
      if ((cb & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cb & 0x3F);
    }
    // The loop above checks only the form of the continuation bytes, so the finished value has to
    // show the rest: E0 80 80 gives 0, below the 0x800 that needs three bytes. Two-byte forms need
    // no such test because their lead starts at C2.
    if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += len;
  }
  return true;
}

bool is_forbidden_domain_byte(unsigned char c) {
  if (c <= 0x20 || c == 0x7F) return true;  // C0 controls, space and DELETE
  switch (c) {
    case '#':
    case '%':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

bool starts_with_xn(std::string_view label) {
  return label.size() >= 4 && (label[0] == 'x' || label[0] == 'X') &&
         (label[1] == 'n' || label[1] == 'N') && label[2] == '-' && label[3] == '-';
}

// Plain ASCII with no "xn--" label needs no UTS #46 run: it would only lower-case it.
bool ascii_fast_path(std::string_view domain) {
  for (char c : domain) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  std::size_t start = 0;
  // The end itself is a valid start: after a trailing dot, as in "a.", the last label is empty and
  // substr still accepts the position. The next step then moves past the end and stops the loop.
  while (start <= domain.size()) {
    std::size_t dot = domain.find('.', start);
    if (dot == std::string_view::npos) dot = domain.size();
    if (starts_with_xn(domain.substr(start, dot - start))) return false;
    start = dot + 1;
  }
  return true;
}

const UIDNA* uts46() {
  // CheckHyphens and VerifyDnsLength are off and UseSTD3ASCIIRules is off, as the URL Standard's
  // "domain to ASCII" asks when not strict; the errors for those checks are masked below too,
  // since ICU reports some of them regardless.
  static const UIDNA* idna = [] {
    // Runs once, on first use. If opening fails, the null result is kept as well, so later hosts
    // that need UTS #46 get an error without another attempt.
    UErrorCode status = U_ZERO_ERROR;
    const UIDNA* made =
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                            UIDNA_NONTRANSITIONAL_TO_UNICODE,
                        &status);
    return U_SUCCESS(status) ? made : nullptr;
  }();
  return idna;
}

// The fast path does not look for these conditions either, so "a..b" passes there just as an empty
// label passes here.
constexpr std::uint32_t kIgnoredIdnaErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// Both routes, plain lowercasing and ICU, end in the same checks for an empty result and forbidden
// bytes, so skipping ICU does not skip those.
expected<std::string, UrlError> domain_to_ascii(const std::string& domain) {
  std::string ascii;
  if (ascii_fast_path(domain)) {
    ascii = domain;
    for (char& c : ascii) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  } else {
    const UIDNA* idna = uts46();
    if (idna == nullptr) return make_unexpected(fail("IDN processing is unavailable"));
    // Keeps the sizes passed to ICU within int32_t: four times this limit plus 64 is still below
    // 2^31.
    if (domain.size() > 0x7FFFFFF) return make_unexpected(fail("host is too long"));
    std::string out(domain.size() * 4 + 64, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
      UErrorCode status = U_ZERO_ERROR;
      UIDNAInfo info = UIDNA_INFO_INITIALIZER;
      int32_t n =
          uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                 out.data(), static_cast<int32_t>(out.size()), &info, &status);
      // On overflow ICU returns the length it needs, and the extra unit leaves room for a
      // terminator. A second overflow is not retried: it counts as a failure below, so the loop
      // cannot end without a result or an error.
      if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
        out.assign(static_cast<std::size_t>(n) + 1, '\0');
        continue;
      }
      if (U_FAILURE(status)) {
        return make_unexpected(fail(fmt::format("IDN processing failed: {}", u_errorName(status))));
      }
      if ((info.errors & ~kIgnoredIdnaErrors) != 0) {
        return make_unexpected(fail(fmt::format("host is not a valid IDN (0x{:x})", info.errors)));
      }
      out.resize(static_cast<std::size_t>(n));
      ascii = std::move(out);
      break;
    }
  }
  // Catches an empty input as well as one whose characters all map to nothing, such as a lone soft
  // hyphen.
  if (ascii.empty()) return make_unexpected(fail("host is empty after IDN processing"));
  // This has to look at the result, after percent-decoding and mapping: "a%2Fb" arrives here as
  // "a/b" and is refused because of its slash.
  for (char c : ascii) {
    if (is_forbidden_domain_byte(static_cast<unsigned char>(c))) {
      return make_unexpected(fail(fmt::format(
          "host contains a forbidden code point '{}'",
          c >= 0x21 && c < 0x7F ? std::string(1, c) : fmt::format("\\x{:02x}", c & 0xFF))));
    }
  }
  return ascii;
}

// A part of a dotted IPv4 address: decimal, "0x" hex or "0" octal; empty after the prefix is zero.
std::optional<std::uint64_t> ipv4_number(std::string_view in) {
  // Tested before the prefix is removed, so an empty part is no number while "0x" counts as zero.
  if (in.empty()) return std::nullopt;
  int radix = 10;
  if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
    in.remove_prefix(2);
    // The prefix picks the radix: "0x10" is 16, "010" is 8 and "10" is 10. A lone "0" is too short
    // for the octal branch and is read as decimal zero, while "08" is refused since 8 is no octal
    // digit.
    radix = 16;
  } else if (in.size() >= 2 && in[0] == '0') {
    in.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : in) {
    int digit;
    if (radix == 16 && is_hex(c)) {
      digit = hex_value(c);
    } else if (radix == 10 && is_digit(c)) {
      digit = c - '0';
    } else if (radix == 8 && c >= '0' && c <= '7') {
      digit = c - '0';
    } else {
      return std::nullopt;
    }
    // Anything past 2^32 is out of range however it continues; saturate so long runs cannot wrap.
    value = value > (1ULL << 40) ? value : value * static_cast<std::uint64_t>(radix) + digit;
  }
  return value;
}

// The result holds at least one part, even for an empty text, so callers may use back() unchecked.
// A trailing dot gives an empty last part: "1.2." splits into "1", "2" and "".
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// Decides by the last label alone whether parse_host treats the name as IPv4. One trailing dot is
// ignored, so "1.2.3.4." counts as well.
bool ends_in_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty()) {
    bool all_digits = true;
    for (char c : last) all_digits = all_digits && is_digit(c);
    // Needed besides ipv4_number, which refuses "09" as bad octal. With this, "example.09" goes to
    // parse_ipv4 and fails there instead of passing as a domain.
    if (all_digits) return true;
  }
  return ipv4_number(last).has_value();
}

expected<std::string, UrlError> parse_ipv4(std::string_view in) {
  auto parts = split_dots(in);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return make_unexpected(fail("IPv4 address has too many parts"));
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = ipv4_number(part);
    if (!n) return make_unexpected(fail("IPv4 address has a part that is not a number"));
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    // Each part before the last fills exactly one byte; a larger one would spill into its
    // neighbour when the parts are added up.
    if (numbers[i] > 255) return make_unexpected(fail("IPv4 address part is out of range"));
  }
  std::uint64_t limit = 1ULL << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return make_unexpected(fail("IPv4 address is out of range"));
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    address += numbers[i] << (8 * (3 - i));
  }
  return fmt::format("{}.{}.{}.{}", (address >> 24) & 0xFF, (address >> 16) & 0xFF,
                     (address >> 8) & 0xFF, address & 0xFF);
}

// Takes the text between the brackets and returns the shortened form with brackets. `piece` is the
// index of the next slot to fill, and `compress` is the slot just after the "::", from which the
// later pieces are moved to the end.
expected<std::string, UrlError> parse_ipv6(std::string_view in) {
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  std::optional<int> compress;
  std::size_t p = 0;
  auto at = [&](std::size_t i) -> int { return i < in.size() ? in[i] : -1; };
  auto bad = [](const char* why) {
    return make_unexpected(fail(fmt::format("IPv6 address {}", why)));
  };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return bad("starts with a single ':'");
    p += 2;
    ++piece;
    compress = piece;
  }
  while (at(p) != -1) {
    // Guards the write to address[piece] below, as eight pieces fill the array.
    if (piece == 8) return bad("has too many pieces");
    // The first ':' was taken along with the piece before it, so a ':' here is the second one of a
    // "::". It uses up one slot, which stays zero.
    if (at(p) == ':') {
      if (compress) return bad("has more than one '::'");
      ++p;
      ++piece;
      compress = piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && at(p) != -1 && is_hex(static_cast<char>(at(p)))) {
      value = value * 16 + static_cast<unsigned>(hex_value(static_cast<char>(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return bad("has an empty IPv4 part");
      // The digits were read as hex before the dot showed that they are decimal, so go back and
      // read them again.
      p -= static_cast<std::size_t>(length);
      // Four decimal numbers fill two pieces, so slots 6 and 7 must still be free.
      if (piece > 6) return bad("has an IPv4 part too late");
      int numbers_seen = 0;
      while (at(p) != -1) {
        std::optional<unsigned> v4;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return bad("has a malformed IPv4 part");
          }
        }
        if (at(p) == -1 || !is_digit(static_cast<char>(at(p))))
          return bad("has a malformed IPv4 part");
        while (at(p) != -1 && is_digit(static_cast<char>(at(p)))) {
          unsigned digit = static_cast<unsigned>(at(p) - '0');
          if (!v4) {
            v4 = digit;
          } else if (*v4 == 0) {
            return bad("has a leading zero in its IPv4 part");
          } else {
            v4 = *v4 * 10 + digit;
          }
          if (*v4 > 255) return bad("has an IPv4 part out of range");
          ++p;
        }
        // Two numbers share a piece, the first in the high byte: 192 and 168 give 0xC0 * 0x100 +
        // 0xA8 = 0xC0A8.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *v4);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return bad("has a short IPv4 part");
      break;
    } else if (at(p) == ':') {
      ++p;
      if (at(p) == -1) return bad("ends with a single ':'");
    } else if (at(p) != -1) {
      return bad("has an invalid code point");
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // Moves the pieces after "::" to the end, last one first. "1::2:3" is stored as 1,0,2,3 with
    // compress 2 and piece 4, so two swaps take 3 to slot 7 and 2 to slot 6, leaving zeros
    // between.
    int swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return bad("is too short");
  }

  // The first longest run of two or more zero pieces is written as "::".
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    // Starting best_len at 1 leaves a lone zero written as "0", and the strict comparison keeps
    // the earlier of two equal runs.
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (i == best) {
      // In the middle, the piece before has already written one ':', so one more completes the
      // "::"; at the start both are needed. The address 1:0:0:0:0:0:2:3 becomes "[1::2:3]".
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    out += fmt::format("{:x}", address[i]);
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

}  // namespace

// Works byte by byte, so "é" (C3 A9) becomes "%C3%A9". '%' is in none of the sets, which leaves
// existing escapes such as "%20" as they are.
void append_encoded(std::string& out, unsigned char c, EncodeSet set) {
  bool encode = c < 0x20 || c > 0x7E;
  if (!encode) {
    switch (set) {
      case EncodeSet::fragment:
        encode = c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
        break;
      case EncodeSet::special_query:
        encode = c == '\'';
        // The larger set adds its own characters first and then falls through to the smaller one,
        // whose `encode ||` keeps what was already decided. Userinfo builds on path in the same
        // way.
        [[fallthrough]];
      case EncodeSet::query:
        encode = encode || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
        break;
      case EncodeSet::userinfo:
        encode = c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
                 (c >= '[' && c <= '^') || c == '|';
        [[fallthrough]];
      case EncodeSet::path:
        encode = encode || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' ||
                 c == '`' || c == '{' || c == '}';
        break;
    }
  }
  if (encode) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  } else {
    out += static_cast<char>(c);
  }
}

expected<std::string, UrlError> parse_host(std::string_view input) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') {
      return make_unexpected(fail("IPv6 address lacks its closing ']'"));
    }
    // What stands in brackets gets no percent-decoding and no IDN mapping, so an escape in it is
    // an invalid code point.
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  std::string domain = percent_decode(input);
  if (!valid_utf8(domain)) return make_unexpected(fail("host is not valid UTF-8"));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return ascii;
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

}  // namespace orvel::core::url_detail
