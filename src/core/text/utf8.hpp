#pragma once
// UTF-8 and UTF-16 conversions. Text in this program is UTF-8 in std::string; bytes from outside
// (files, process output, service answers) may be malformed. Lossy decoding replaces each
// maximal ill-formed subpart (Unicode chapter 3, "U+FFFD substitution of maximal subparts", the
// rule browsers and most runtimes follow) with one U+FFFD: an overlong form, a surrogate code
// point, a value above U+10FFFF, a stray continuation byte or a sequence cut short.
#include <cstddef>
#include <string>
#include <string_view>

namespace orvel::core {

inline constexpr char32_t replacement_character = U'\uFFFD';

// Decodes the scalar value at `position` and moves `position` past it (past the ill-formed
// subpart for U+FFFD). `position` must be below text.size().
char32_t next_code_point(std::string_view text, std::size_t& position);

bool is_valid_utf8(std::string_view text);
// Valid UTF-8: the text itself when it was valid, else with U+FFFD substituted.
std::string utf8_lossy(std::string_view text);
std::u32string decode_utf8_lossy(std::string_view text);

// Surrogates (U+D800–U+DFFF) and values above U+10FFFF are not scalar values and are written
// as U+FFFD.
void append_utf8(std::string& out, char32_t code_point);
std::string encode_utf8(std::u32string_view code_points);

// UTF-16 to UTF-8; an unpaired surrogate (a high one not followed by a low one, or a lone low
// one) becomes U+FFFD.
std::string utf16_to_string_lossy(std::u16string_view units);
std::u16string utf8_to_utf16_lossy(std::string_view text);

// Number of scalar values, each U+FFFD substitution counting as one.
std::size_t count_chars(std::string_view text);

}  // namespace orvel::core
