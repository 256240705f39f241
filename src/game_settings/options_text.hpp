#pragma once
// The game's "options.txt" as text: one setting per line as key, ":", value. Shared by the
// options-file editor and the shared-settings code, which both rewrite chosen keys in place and
// must keep every other byte (line order, line endings, a byte-order mark) as it was.
//
// The number grammars are the game's own: it writes these values and reads them back with its
// own conversions, so "+5" is a whole number, "0x1p-1" and " 0.5" are not numbers, and the
// reading never depends on the user's locale.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvel::game_settings {

// An optional "+", then one or more ASCII digits; the value must fit `max`. No "-".
std::optional<std::uint32_t> parse_whole_number(std::string_view text,
                                                std::uint32_t max = UINT32_MAX);

// An optional "+" or "-", then digits; fits a signed 32-bit integer.
std::optional<std::int32_t> parse_signed_number(std::string_view text);

// A decimal floating-point number: an optional sign, digits with an optional point (".5" and
// "5." count), an optional exponent; no blanks, no hexadecimal form. Also "inf", "infinity" and
// "nan" in any letter case, which the callers' range checks refuse. Very small numbers become
// zero, very large ones infinity.
std::optional<double> parse_decimal(std::string_view text);

// The lines of a text, each without its "\n" and without one "\r" before it; every U+FEFF at the
// start is skipped; a last piece without "\n" counts when it is not empty.
std::vector<std::string_view> option_lines(std::string_view text);

// The key and value of a line split at its first ":"; nothing without ":". Neither is trimmed.
std::optional<std::pair<std::string_view, std::string_view>> split_option_line(
    std::string_view line);

// The text with every line whose key (the bytes before its first ":") is one of `changes`
// rewritten as key ":" value, each keeping its own line ending, and the keys that had no line
// appended in the order given. One leading UTF-8 byte-order mark is kept; appended lines end with
// "\r\n" when the text holds "\r\n" anywhere, else "\n"; a last line without an ending gets one
// before the first appended line. With no changes the text comes back unchanged.
std::string rewrite_option_lines(std::string_view text,
                                 const std::vector<std::pair<std::string, std::string>>& changes);

}  // namespace orvel::game_settings
