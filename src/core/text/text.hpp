#pragma once
// Cleaning, cutting, trimming and case mapping of display texts. Every function takes UTF-8 and
// returns valid UTF-8: malformed input is decoded lossily first (see utf8.hpp), so a U+FFFD
// stands where the bad bytes were and counts as one character. None of them can fail.
#include <cstddef>
#include <string>
#include <string_view>

#include "core/text/utf8.hpp"

namespace orvel::core {

// U+0000–U+001F, U+007F–U+009F (C0, DEL, C1).
constexpr bool is_control_char(char32_t c) {
  return c <= 0x1f || (c >= 0x7f && c <= 0x9f);
}

// Drops every control character and keeps at most the first `max_chars` of the remaining
// scalar values. Does not trim: callers that want trimmed text trim first.
std::string sanitize_text(std::string_view text, std::size_t max_chars);

// Removes control characters except tab, line feed and carriage return; keeps the rest in order.
std::string strip_control_chars(std::string_view text);

// The first `max_chars` scalar values, or the whole text when it is shorter.
std::string truncate_chars(std::string_view text, std::size_t max_chars);

// The Unicode White_Space property (25 code points: tab to carriage return, space, U+0085,
// U+00A0, U+1680, U+2000–U+200A, U+2028, U+2029, U+202F, U+205F, U+3000). U+200B and U+FEFF
// are not white space.
bool is_white_space(char32_t c);
// Removes White_Space characters from both ends.
std::string trim_white_space(std::string_view text);

// The full Unicode lowercase mapping, independent of the user's locale: one character may map to
// several ("İ" gives "i" and U+0307) and the final-sigma rule applies ("ΑΣ" gives "ας").
std::string unicode_lowercase(std::string_view text);

// ASCII letters only; every other byte unchanged. For protocol words, file extensions and names
// that the program compares without regard to case.
constexpr char ascii_lowercase(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string ascii_lowercase(std::string_view text);
bool ascii_equals_ignore_case(std::string_view a, std::string_view b);

}  // namespace orvel::core
