/*
 * Turns option text into numbers and key/value lines, and writes chosen keys back without
 * disturbing the rest. The number readers accept a text only when all of it fits the grammar, and
 * answer with nothing otherwise. The line readers hand out views into the caller's text, so that
 * text must outlive the results. The rewriter walks the text itself instead of using them, because
 * it needs each line's own ending, and it returns a new string.
 */
#include "game_settings/options_text.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace orvel::game_settings {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower_word) {
  if (text.size() != lower_word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_word[i]) return false;
  }
  return true;
}

// Digits only, saturating at a value far beyond any double exponent.
long long saturating_digits(std::string_view digits) {
  long long value = 0;
  for (char c : digits) {
    value = value * 10 + (c - '0');
    if (value > 1'000'000'000) return 1'000'000'000;
  }
  return value;
}

}  // namespace

std::optional<std::uint32_t> parse_whole_number(std::string_view text, std::uint32_t max) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // This also refuses a lone "+", whose sign has just been removed.
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Testing inside the loop keeps the 64-bit value from overflowing however long the text is:
    // before each step it is at most `max`, so ten times that plus 9 still fits. Leading zeros do
    // no harm, "007" is 7.
    if (value > max) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::optional<std::int32_t> parse_signed_number(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
    // The bound is 2147483648, one more than the largest positive result, because the sign is
    // applied later and "-2147483648" is valid. The same digits without "-" pass here and are
    // refused by the range test below.
    if (value > std::int64_t{1} << 31) return std::nullopt;
  }
  if (negative) value = -value;
  if (value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}

std::optional<double> parse_decimal(std::string_view text) {
  bool negative = false;
  std::string_view body = text;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (equals_ignoring_ascii_case(body, "inf") || equals_ignoring_ascii_case(body, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  // The sign is dropped here, so "-nan" and "nan" give the same result.
  if (equals_ignoring_ascii_case(body, "nan")) return std::numeric_limits<double>::quiet_NaN();

  // mantissa: digits [ "." digits ] | "." digits ; then an optional exponent.
  std::size_t i = 0;
  const std::size_t integer_start = i;
  while (i < body.size() && is_digit(body[i])) ++i;
  const std::string_view integer_digits = body.substr(integer_start, i - integer_start);
  std::string_view fraction_digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    const std::size_t fraction_start = i;
    while (i < body.size() && is_digit(body[i])) ++i;
    fraction_digits = body.substr(fraction_start, i - fraction_start);
  }
  // A point needs a digit on at least one side: "5." and ".5" pass, "." and the empty text do not.
  if (integer_digits.empty() && fraction_digits.empty()) return std::nullopt;
  long long exponent = 0;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    bool exponent_negative = false;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) {
      exponent_negative = body[i] == '-';
      ++i;
    }
    const std::size_t exponent_start = i;
    while (i < body.size() && is_digit(body[i])) ++i;
    // An exponent letter must be followed by digits, so "1e" and "1e+" are refused rather than
    // read as 1.
    if (i == exponent_start) return std::nullopt;
    exponent = saturating_digits(body.substr(exponent_start, i - exponent_start));
    if (exponent_negative) exponent = -exponent;
  }
  // Anything left over, such as the "x" in "1.5x" or a trailing blank, refuses the whole text.
  if (i != body.size()) return std::nullopt;

  // from_chars reads the validated form (it takes "-" but not "+") in the C locale.
  const std::string_view signed_body = negative ? text : body;
  double value = 0;
  const auto [end, error] =
      std::from_chars(signed_body.data(), signed_body.data() + signed_body.size(), value);
  if (error == std::errc() && end == signed_body.data() + signed_body.size()) return value;
  if (error != std::errc::result_out_of_range) return std::nullopt;

  // Out of range: below the smallest double it reads as zero, above the largest as infinity.
  std::size_t leading_zeros = 0;
  while (leading_zeros < integer_digits.size() && integer_digits[leading_zeros] == '0') {
    ++leading_zeros;
  }
  // The power of ten just above the number, which tells too large from too small. "12e400" has 2
  // integer digits, so 2 + 400 = 402 and the result is infinity. "0.001e-400" has no nonzero
  // integer digit and 2 zeros after the point, so -400 - 2 = -402 and the result is zero.
  long long magnitude;
  if (leading_zeros < integer_digits.size()) {
    magnitude = static_cast<long long>(integer_digits.size() - leading_zeros) + exponent;
  } else {
    std::size_t fraction_zeros = 0;
    while (fraction_zeros < fraction_digits.size() && fraction_digits[fraction_zeros] == '0') {
      ++fraction_zeros;
    }
    magnitude = exponent - static_cast<long long>(fraction_zeros);
  }
  const double result = magnitude <= 0 ? 0.0 : std::numeric_limits<double>::infinity();
  // The sign survives in both cases, so a tiny negative number becomes -0.0.
  return negative ? -result : result;
}

std::vector<std::string_view> option_lines(std::string_view text) {
  while (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    text.remove_prefix(kByteOrderMark.size());
  }
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) {
      // The last piece is taken as it is, so a "\r" at its end stays; only a "\r" directly before
      // "\n" is removed.
      lines.push_back(text);
      break;
    }
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::optional<std::pair<std::string_view, std::string_view>> split_option_line(
    std::string_view line) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  // Later colons belong to the value: "key:a:b" gives "key" and "a:b". A line ending in its colon
  // gives an empty value.
  return std::make_pair(line.substr(0, colon), line.substr(colon + 1));
}

std::string rewrite_option_lines(std::string_view text,
                                 const std::vector<std::pair<std::string, std::string>>& changes) {
  if (changes.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size() + 64);
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    out.append(kByteOrderMark);
    text.remove_prefix(kByteOrderMark.size());
  }
  // Only appended lines use this ending; a rewritten line keeps the one it had.
  const std::string_view ending = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";

  std::vector<bool> written(changes.size(), false);
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t newline = rest.find('\n');
    // The length includes the "\n", so an untouched line can be copied whole, ending and all.
    const std::size_t length = newline == std::string_view::npos ? rest.size() : newline + 1;
    const std::string_view line = rest.substr(0, length);
    rest.remove_prefix(length);

    // Stays empty for a last line without "\n", so rewriting that line does not add an ending.
    std::string_view own_ending;
    std::string_view content = line;
    if (!content.empty() && content.back() == '\n') {
      content.remove_suffix(1);
      own_ending = "\n";
      if (!content.empty() && content.back() == '\r') {
        content.remove_suffix(1);
        own_ending = "\r\n";
      }
    }
    std::size_t match = changes.size();
    if (const std::size_t colon = content.find(':'); colon != std::string_view::npos) {
      const std::string_view key = content.substr(0, colon);
      for (std::size_t k = 0; k < changes.size(); ++k) {
        if (changes[k].first == key) {
          match = k;
          break;
        }
      }
    }
    if (match == changes.size()) {
      out.append(line);
      continue;
    }
    out.append(changes[match].first);
    out.push_back(':');
    out.append(changes[match].second);
    out.append(own_ending);
    // Marks the change as placed but does not retire it: if the key stands on several lines, each
    // of them is rewritten with the same value.
    written[match] = true;
  }

  for (std::size_t k = 0; k < changes.size(); ++k) {
    if (written[k]) continue;
    // Separates the first appended line from an unfinished last one: "a:1" with a change of b to 2
    // becomes "a:1\nb:2\n". A text that is empty or only a byte-order mark gets no blank line
    // first.
    if (!out.empty() && out != kByteOrderMark && out.back() != '\n') out.append(ending);
    out.append(changes[k].first);
    out.push_back(':');
    out.append(changes[k].second);
    out.append(ending);
  }
  return out;
}

}  // namespace orvel::game_settings
