/*
 * A strict pull reader for JSON over a borrowed text: the caller asks for the kind of value it
 * expects, and grammar is checked along the way. Reads go through `value_start`, which skips
 * whitespace and checks the first byte, and then to the string, number or literal scanner. `pos_`,
 * `depth_` and `first_in_container_` carry the state between calls. After `begin_object`, call
 * `next_key` until it yields no key; after `begin_array`, call `has_next_element` until it is
 * false, and read or skip one value after each positive answer. `finish` then checks that nothing
 * follows.
 */
#include "core/json/json_cursor.hpp"

#include "core/json/string_scan.hpp"
#include "core/json/utf8_scan.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace orvel::core {

namespace {

constexpr std::string_view kControlInString =
    "control character (\\u0000-\\u001F) found while parsing a string";

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Expects a code point up to 0x10FFFF that is no surrogate; `scan_string` has sorted those out
// before it calls. Each continuation byte takes six bits: U+20AC becomes E2 82 AC.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

// ---- cursor ----

JsonCursor::JsonCursor(std::string_view text, JsonReadOptions options)
    : text_(text), options_(options) {}

JsonError JsonCursor::error_at(std::size_t at, std::string_view what) const {
  if (at > text_.size()) at = text_.size();
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < at; ++i) {
    if (text_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return JsonError{fmt::format("{} at line {} column {}", what, line, at - line_start + 1)};
}

// Reports `pos_`, which is why the scanners move it to the offending byte before they call this.
JsonError JsonCursor::syntax_error(std::string_view what) const {
  return error_at(pos_, what);
}

// Leaves `pos_` on the first byte of the value without consuming it, so callers can choose a
// scanner or refuse the type.
JsonResult<char> JsonCursor::value_start() {
  skip_ws();
  if (pos_ >= text_.size()) return make_unexpected(syntax_error("EOF while parsing a value"));
  const char c = text_[pos_];
  switch (c) {
    case '"':
    case '{':
    case '[':
    case 't':
    case 'f':
    case 'n':
    case '-':
      return c;
    default:
      if (is_digit(c)) return c;
      return make_unexpected(syntax_error("expected value"));
  }
}

// Judges by the first byte alone: a text starting with "t" counts as a boolean even if the rest is
// not "true". Only whitespace is consumed, so peeking twice gives the same answer.
JsonResult<JsonKind> JsonCursor::peek() {
  auto c = value_start();
  if (!c) return make_unexpected(std::move(c).error());
  switch (*c) {
    case '"':
      return JsonKind::string;
    case '{':
      return JsonKind::object;
    case '[':
      return JsonKind::array;
    case 't':
    case 'f':
      return JsonKind::boolean;
    case 'n':
      return JsonKind::null;
    default:
      return JsonKind::number;
  }
}

JsonResult<void> JsonCursor::expect_literal(std::string_view word) {
  // Advancing byte by byte puts the error on the first mismatch: "nulx" fails at column 4. What
  // follows the word is not checked here; the next separator check or `finish` refuses "nullx".
  for (char w : word) {
    if (pos_ >= text_.size()) return make_unexpected(syntax_error("EOF while parsing a value"));
    if (text_[pos_] != w) return make_unexpected(syntax_error("expected ident"));
    ++pos_;
  }
  first_in_container_ = false;
  return {};
}

// Starts on the opening quote and ends after the closing one. A string without escapes comes back
// as a view into the text, with no copy; the first backslash switches to `scratch_`, whose content
// lasts until the next escaped string is decoded. With `decode` off the checks are the same, but
// the view returned for an escaped string does not hold its value, so callers ignore it.
JsonResult<std::string_view> JsonCursor::scan_string(bool decode) {
  const std::size_t open = pos_;
  std::size_t i = pos_ + 1;
  std::size_t run_start = i;  // start of the not yet copied stretch when decoding
  bool escaped = false;
  const std::size_t n = text_.size();
  const char* s = text_.data();
  for (;;) {
    // Whatever is left after the tests for a quote, a control byte and a non-ASCII byte is taken
    // to be a backslash, so this run may end at nothing else.
    i = json_detail::plain_run_end(s, i, n);
    if (i >= n) {
      pos_ = n;
      return make_unexpected(syntax_error("EOF while parsing a string"));
    }
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '"') {
      pos_ = i + 1;
      first_in_container_ = false;
      // For "abc" with `open` at 0, the closing quote is at 4 and the view covers bytes 1 to 3.
      if (!escaped) return text_.substr(open + 1, i - open - 1);
      if (decode) scratch_.append(s + run_start, i - run_start);
      return std::string_view(scratch_);
    }
    if (c < 0x20) {
      pos_ = i;
      return make_unexpected(syntax_error(kControlInString));
    }
    if (c >= 0x80) {
      // A length of 0 marks a malformed sequence. A good one is stepped over and stays in the
      // pending run, as `run_start` does not move.
      const std::size_t len = json_detail::utf8_sequence_length(text_, i);
      if (len == 0) {
        pos_ = i;
        return make_unexpected(syntax_error("invalid unicode code point"));
      }
      i += len;
      continue;
    }
    // Backslash.
    if (!escaped) {
      escaped = true;
      // Cleared only when decoding, so a key held in `scratch_` survives a skip of its value.
      if (decode) scratch_.clear();
    }
    // Flushes the plain stretch before the escape: for ab\ncd this adds "ab", the escape adds the
    // newline, and the closing quote adds "cd".
    if (decode) scratch_.append(s + run_start, i - run_start);
    if (i + 1 >= n) {
      pos_ = n;
      return make_unexpected(syntax_error("EOF while parsing a string"));
    }
    const char e = s[i + 1];
    char simple = 0;
    switch (e) {
      case '"':
        simple = '"';
        break;
      case '\\':
        simple = '\\';
        break;
      case '/':
        simple = '/';
        break;
      case 'b':
        simple = '\b';
        break;
      case 'f':
        simple = '\f';
        break;
      case 'n':
        simple = '\n';
        break;
      case 'r':
        simple = '\r';
        break;
      case 't':
        simple = '\t';
        break;
      case 'u':
        break;
      default:
        pos_ = i + 1;
        return make_unexpected(syntax_error("invalid escape"));
    }
    if (simple != 0) {
      if (decode) scratch_.push_back(simple);
      i += 2;
      run_start = i;
      continue;
    }
    // Two failure codes keep the messages apart: -2 when the text ends inside the four digits, -1
    // when one of them is not hex.
    const auto hex4 = [&](std::size_t at) -> std::int32_t {
      if (at + 4 > n) return -2;
      std::int32_t v = 0;
      for (std::size_t k = 0; k < 4; ++k) {
        const int h = hex_value(s[at + k]);
        if (h < 0) return -1;
        v = v * 16 + h;
      }
      return v;
    };
    std::int32_t cp = hex4(i + 2);
    if (cp < 0) {
      pos_ = cp == -2 ? n : i + 2;
      return make_unexpected(
          syntax_error(cp == -2 ? "EOF while parsing a string" : "invalid escape"));
    }
    // Steps over the backslash, the "u" and four digits; from here on `i` is the first byte after
    // the escape.
    i += 6;
    // A low surrogate is valid only as the second half of a pair, and the branch below consumes it
    // there.
    if (cp >= 0xDC00 && cp <= 0xDFFF) {
      pos_ = i;
      return make_unexpected(syntax_error("invalid unicode code point"));
    }
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 1 >= n || s[i] != '\\' || s[i + 1] != 'u') {
        pos_ = i;
        return make_unexpected(syntax_error("lone leading surrogate in hex escape"));
      }
      const std::int32_t low = hex4(i + 2);
      if (low < 0) {
        pos_ = low == -2 ? n : i + 2;
        return make_unexpected(
            syntax_error(low == -2 ? "EOF while parsing a string" : "invalid escape"));
      }
      if (low < 0xDC00 || low > 0xDFFF) {
        pos_ = i;
        return make_unexpected(syntax_error("lone leading surrogate in hex escape"));
      }
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      i += 6;
    }
    if (decode) append_utf8(scratch_, static_cast<std::uint32_t>(cp));
    run_start = i;
  }
}

// Needs `pos_` on a minus sign or a digit, as `value_start` ensures, because the first byte is
// read without a bounds check. It keeps the token's text along with the magnitude, so that a float
// can be converted from its exact digits.
JsonResult<JsonCursor::Number> JsonCursor::scan_number() {
  const std::size_t start = pos_;
  const std::size_t n = text_.size();
  Number num;
  std::size_t i = pos_;
  if (text_[i] == '-') {
    num.negative = true;
    ++i;
  }
  if (i >= n) {
    pos_ = i;
    return make_unexpected(syntax_error("EOF while parsing a value"));
  }
  if (!is_digit(text_[i])) {
    pos_ = i;
    return make_unexpected(syntax_error("invalid number"));
  }
  bool overflow = false;
  if (text_[i] == '0') {
    ++i;
    // A leading zero must stand alone: "0" and "0.5" pass, "01" does not.
    if (i < n && is_digit(text_[i])) {
      pos_ = i;
      return make_unexpected(syntax_error("invalid number"));
    }
  } else {
    std::uint64_t m = 0;
    while (i < n && is_digit(text_[i])) {
      const auto d = static_cast<std::uint64_t>(text_[i] - '0');
      // Tested before multiplying, so `m` never wraps. 18446744073709551615 fits; with a final 6
      // the limit is 1844674407370955160 while `m` is already one more. The remaining digits are
      // still consumed, and the number counts as a float.
      if (m > (std::numeric_limits<std::uint64_t>::max() - d) / 10) overflow = true;
      if (!overflow) m = m * 10 + d;
      ++i;
    }
    num.magnitude = m;
  }
  bool fraction_or_exponent = false;
  if (i < n && text_[i] == '.') {
    fraction_or_exponent = true;
    ++i;
    // A digit must follow the dot, so "1." and "1.e5" are refused.
    if (i >= n || !is_digit(text_[i])) {
      pos_ = i;
      return make_unexpected(syntax_error(i >= n ? "EOF while parsing a value" : "invalid number"));
    }
    while (i < n && is_digit(text_[i])) ++i;
  }
  if (i < n && (text_[i] == 'e' || text_[i] == 'E')) {
    fraction_or_exponent = true;
    ++i;
    if (i < n && (text_[i] == '+' || text_[i] == '-')) ++i;
    if (i >= n || !is_digit(text_[i])) {
      pos_ = i;
      return make_unexpected(syntax_error(i >= n ? "EOF while parsing a value" : "invalid number"));
    }
    while (i < n && is_digit(text_[i])) ++i;
  }
  num.lexeme = text_.substr(start, i - start);
  // The spelling decides, not the value: 1.0 and 1e2 are floats here, and the integer reads refuse
  // them.
  num.integral = !fraction_or_exponent && !overflow;
  // -9223372036854775808 stays an integer and -9223372036854775809 does not; `read_signed` depends
  // on this limit. A float "-0" keeps its sign.
  if (num.integral && num.negative) {
    // -0 and anything below the smallest i64 are floating point values.
    if (num.magnitude == 0 ||
        num.magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
      num.integral = false;
    }
  }
  pos_ = i;
  if (!num.integral) {
    // A float must be finite: check it now so that skipping and reading agree.
    auto d = number_to_double(num);
    if (!d) {
      // The failed number is left unread: `pos_` goes back to its first byte, where the error
      // points too.
      pos_ = start;
      return make_unexpected(std::move(d).error());
    }
  }
  first_in_container_ = false;
  return num;
}

JsonResult<double> JsonCursor::number_to_double(const Number& n) const {
  if (n.integral) {
    // Above 2^53 the conversion can round: 9007199254740993 becomes 9007199254740992.
    const double m = static_cast<double>(n.magnitude);
    return n.negative ? -m : m;
  }
  double value = 0;
  const char* first = n.lexeme.data();
  const char* last = first + n.lexeme.size();
  auto [ptr, ec] = std::from_chars(first, last, value);
  (void)ptr;
  // The scanner has already checked the grammar, so the failure left to handle is a value outside
  // the range of a double.
  if (ec == std::errc()) return value;
  // Out of range: an underflow is zero, an overflow is refused. Estimate the decimal magnitude.
  std::string_view t = n.lexeme;
  if (!t.empty() && t.front() == '-') t.remove_prefix(1);
  const std::size_t e = t.find_first_of("eE");
  std::string_view mant = t.substr(0, e);
  std::int64_t exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view ex = t.substr(e + 1);
    bool neg = false;
    if (!ex.empty() && (ex.front() == '+' || ex.front() == '-')) {
      neg = ex.front() == '-';
      ex.remove_prefix(1);
    }
    for (char c : ex) {
      exponent = exponent * 10 + (c - '0');
      // Stops a very long exponent before it overflows the 64-bit counter; by then it dwarfs the
      // digit count of ordinary input.
      if (exponent > 1'000'000'000) break;
    }
    if (neg) exponent = -exponent;
  }
  const std::size_t dot = mant.find('.');
  std::string_view int_part = mant.substr(0, dot);
  std::int64_t magnitude = 0;
  if (int_part != "0") {
    // Counts digits before the point, or below, as a negative number, zeros after it. Added to the
    // exponent this gives the decimal size: 1e400 has 1 + 400, an overflow, while 0.001e-400 has
    // -2 - 400, an underflow. The sign of the sum is enough, because the value is already known to
    // be out of range.
    magnitude = static_cast<std::int64_t>(int_part.size());
  } else if (dot != std::string_view::npos) {
    std::string_view frac = mant.substr(dot + 1);
    const std::size_t nz = frac.find_first_not_of('0');
    magnitude = -static_cast<std::int64_t>(nz == std::string_view::npos ? frac.size() : nz);
  }
  if (magnitude + exponent > 0) {
    // The lexeme is a view into `text_`, so the pointer difference is the offset of the number,
    // wherever `pos_` is now.
    return make_unexpected(
        error_at(static_cast<std::size_t>(n.lexeme.data() - text_.data()), "number out of range"));
  }
  return n.negative ? -0.0 : 0.0;
}

std::string JsonCursor::describe_number(const Number& n) const {
  if (n.integral) return fmt::format("integer `{}`", n.lexeme);
  auto d = number_to_double(n);
  return json_describe_float(d ? *d : 0.0);
}

// Builds the error for a value of the wrong kind. Scalars are read so that the message can show
// them, and if that fails the syntax error is returned instead. Arrays and objects are only named,
// so their content is not checked. `pos_` may have moved past the value, so reading cannot resume
// from it as if nothing had happened.
JsonError JsonCursor::invalid_type(std::string_view expecting) {
  auto kind = peek();
  if (!kind) return std::move(kind).error();
  switch (*kind) {
    case JsonKind::null: {
      auto r = expect_literal("null");
      if (!r) return std::move(r).error();
      return json_invalid_type("null", expecting);
    }
    case JsonKind::boolean: {
      const bool value = text_[pos_] == 't';
      auto r = expect_literal(value ? "true" : "false");
      if (!r) return std::move(r).error();
      return json_invalid_type(value ? "boolean `true`" : "boolean `false`", expecting);
    }
    case JsonKind::string: {
      auto s = scan_string(true);
      if (!s) return std::move(s).error();
      return json_invalid_type(json_describe_string(*s), expecting);
    }
    case JsonKind::number: {
      auto num = scan_number();
      if (!num) return std::move(num).error();
      return json_invalid_type(describe_number(*num), expecting);
    }
    case JsonKind::array:
      return json_invalid_type("sequence", expecting);
    case JsonKind::object:
      return json_invalid_type("map", expecting);
  }
  return json_invalid_type("value", expecting);
}

JsonResult<void> JsonCursor::read_null() {
  auto c = value_start();
  if (!c) return make_unexpected(std::move(c).error());
  if (*c != 'n') return make_unexpected(invalid_type("null"));
  return expect_literal("null");
}

JsonResult<bool> JsonCursor::try_null() {
  auto c = value_start();
  if (!c) return make_unexpected(std::move(c).error());
  // The value stays unread on false, so the caller can go on to read it as the type it wants.
  if (*c != 'n') return false;
  ORVEL_JSON_TRY(expect_literal("null"));
  return true;
}

JsonResult<bool> JsonCursor::read_bool() {
  auto c = value_start();
  if (!c) return make_unexpected(std::move(c).error());
  if (*c == 't') {
    ORVEL_JSON_TRY(expect_literal("true"));
    return true;
  }
  if (*c == 'f') {
    ORVEL_JSON_TRY(expect_literal("false"));
    return false;
  }
  return make_unexpected(invalid_type("a boolean"));
}

// The view may point into `scratch_`, so use or copy it before the next string is decoded.
JsonResult<std::string_view> JsonCursor::read_string_view() {
  auto c = value_start();
  if (!c) return make_unexpected(std::move(c).error());
  if (*c != '"') return make_unexpected(invalid_type("a string"));
  return scan_string(true);
}

JsonResult<std::string> JsonCursor::read_string() {
  auto v = read_string_view();
  if (!v) return make_unexpected(std::move(v).error());
  return std::string(*v);
}

// Separates two kinds of refusal. A wrong first byte, a fraction, an exponent or an integer too
// big for 64 bits is a type error here; a good integer outside the target's range is a value error
// in the callers. For a u8, 1.0 fails as the former and 300 as the latter.
JsonResult<JsonCursor::Number> JsonCursor::integer_token(std::string_view expecting) {
  auto c = value_start();
  if (!c) return make_unexpected(std::move(c).error());
  if (*c != '-' && !is_digit(*c)) return make_unexpected(invalid_type(expecting));
  auto num = scan_number();
  if (!num) return num;
  if (!num->integral) return make_unexpected(json_invalid_type(describe_number(*num), expecting));
  return num;
}

template <class T>
JsonResult<T> JsonCursor::read_unsigned(std::string_view expecting, std::uint64_t max) {
  auto num = integer_token(expecting);
  if (!num) return make_unexpected(std::move(num).error());
  // Any negative can be refused without a look at its magnitude, since "-0" was made a float and
  // never gets here.
  if (num->negative || num->magnitude > max) {
    return make_unexpected(json_invalid_value(describe_number(*num), expecting));
  }
  return static_cast<T>(num->magnitude);
}

template <class T>
JsonResult<T> JsonCursor::read_signed(std::string_view expecting, std::int64_t min,
                                      std::int64_t max) {
  auto num = integer_token(expecting);
  if (!num) return make_unexpected(std::move(num).error());
  const std::uint64_t m = num->magnitude;
  // 2^63 is handled apart because it does not fit a positive `int64_t`, so it cannot be cast and
  // then negated. The upper bound needs no test on this path.
  if (num->negative) {
    // magnitude <= 2^63 is guaranteed for an integral negative number.
    const std::int64_t v = m == (std::uint64_t{1} << 63) ? std::numeric_limits<std::int64_t>::min()
                                                         : -static_cast<std::int64_t>(m);
    if (v < min) return make_unexpected(json_invalid_value(describe_number(*num), expecting));
    return static_cast<T>(v);
  }
  // The cast needs `max` to be non-negative, which holds for both callers.
  if (m > static_cast<std::uint64_t>(max)) {
    return make_unexpected(json_invalid_value(describe_number(*num), expecting));
  }
  return static_cast<T>(m);
}

JsonResult<std::uint64_t> JsonCursor::read_u64() {
  return read_unsigned<std::uint64_t>("u64", std::numeric_limits<std::uint64_t>::max());
}
JsonResult<std::uint32_t> JsonCursor::read_u32() {
  return read_unsigned<std::uint32_t>("u32", std::numeric_limits<std::uint32_t>::max());
}
JsonResult<std::uint16_t> JsonCursor::read_u16() {
  return read_unsigned<std::uint16_t>("u16", std::numeric_limits<std::uint16_t>::max());
}
JsonResult<std::uint8_t> JsonCursor::read_u8() {
  return read_unsigned<std::uint8_t>("u8", std::numeric_limits<std::uint8_t>::max());
}
JsonResult<std::int64_t> JsonCursor::read_i64() {
  return read_signed<std::int64_t>("i64", std::numeric_limits<std::int64_t>::min(),
                                   std::numeric_limits<std::int64_t>::max());
}
JsonResult<std::int32_t> JsonCursor::read_i32() {
  return read_signed<std::int32_t>("i32", std::numeric_limits<std::int32_t>::min(),
                                   std::numeric_limits<std::int32_t>::max());
}

JsonResult<double> JsonCursor::read_f64() {
  auto c = value_start();
  if (!c) return make_unexpected(std::move(c).error());
  if (*c != '-' && !is_digit(*c)) return make_unexpected(invalid_type("f64"));
  auto num = scan_number();
  if (!num) return make_unexpected(std::move(num).error());
  // Integers are accepted too and converted.
  return number_to_double(*num);
}

JsonResult<void> JsonCursor::open_level() {
  // Tested before the bracket is consumed, so the error points at it. With a limit of 2, the third
  // bracket of "[[[" fails. The level is given back when `next_key` or `has_next_element` meets
  // the closer, so a container must be read to its end.
  if (depth_ >= options_.max_depth) {
    return make_unexpected(syntax_error("recursion limit exceeded"));
  }
  ++depth_;
  ++pos_;
  first_in_container_ = true;
  return {};
}

JsonResult<void> JsonCursor::begin_object(std::string_view expecting) {
  auto c = value_start();
  if (!c) return make_unexpected(std::move(c).error());
  if (*c != '{') return make_unexpected(invalid_type(expecting));
  return open_level();
}

// Returns the next key with `pos_` just after the colon, or no key once the closing brace is
// consumed. Repeated keys are not noticed here; each comes back in its turn. An escaped key lives
// in `scratch_`, so copy it if the value may decode a string.
JsonResult<std::optional<std::string_view>> JsonCursor::next_key() {
  skip_ws();
  if (pos_ >= text_.size()) return make_unexpected(syntax_error("EOF while parsing an object"));
  char c = text_[pos_];
  // No comma is allowed before the first key: "{," goes on to the quote test and fails there.
  if (first_in_container_) {
    first_in_container_ = false;
    if (c == '}') {
      ++pos_;
      --depth_;
      return std::optional<std::string_view>();
    }
  } else {
    if (c == '}') {
      ++pos_;
      --depth_;
      return std::optional<std::string_view>();
    }
    if (c != ',') return make_unexpected(syntax_error("expected `,` or `}`"));
    ++pos_;
    skip_ws();
    if (pos_ >= text_.size()) return make_unexpected(syntax_error("EOF while parsing a value"));
    c = text_[pos_];
    if (c == '}') return make_unexpected(syntax_error("trailing comma"));
  }
  if (c != '"') return make_unexpected(syntax_error("key must be a string"));
  auto key = scan_string(true);
  if (!key) return make_unexpected(std::move(key).error());
  skip_ws();
  if (pos_ >= text_.size()) return make_unexpected(syntax_error("EOF while parsing an object"));
  if (text_[pos_] != ':') return make_unexpected(syntax_error("expected `:`"));
  ++pos_;
  return std::optional<std::string_view>(*key);
}

JsonResult<void> JsonCursor::begin_array(std::string_view expecting) {
  auto c = value_start();
  if (!c) return make_unexpected(std::move(c).error());
  if (*c != '[') return make_unexpected(invalid_type(expecting));
  return open_level();
}

// Consumes the comma, so call it once per element. True does not promise a valid element: for "[,"
// the read that follows reports the error.
JsonResult<bool> JsonCursor::has_next_element() {
  skip_ws();
  if (pos_ >= text_.size()) return make_unexpected(syntax_error("EOF while parsing a list"));
  const char c = text_[pos_];
  if (c == ']') {
    ++pos_;
    --depth_;
    // The array itself is now a finished value, so the container around it must expect a comma or
    // its closer.
    first_in_container_ = false;
    return false;
  }
  if (first_in_container_) {
    first_in_container_ = false;
    return true;
  }
  if (c != ',') return make_unexpected(syntax_error("expected `,` or `]`"));
  ++pos_;
  skip_ws();
  // Text that ends right after the comma passes here; reading the element then reports the end of
  // input.
  if (pos_ < text_.size() && text_[pos_] == ']') {
    return make_unexpected(syntax_error("trailing comma"));
  }
  return true;
}

// Checks and steps over one value of any depth. Open containers are kept in `skip_stack_`, true
// for an object, instead of in recursive calls, so deep input does not use up the call stack. With
// `count_depth` off no nesting limit applies.
JsonResult<void> JsonCursor::skip(bool count_depth) {
  skip_stack_.clear();
  const std::size_t n = text_.size();
  const auto levels_allowed = [&] {
    // `depth_` does not change while skipping, so the open levels are added to it: at depth 1 with
    // a limit of 2, one more level passes and the next is refused.
    return !count_depth || depth_ + skip_stack_.size() < options_.max_depth;
  };
  // After a key's quote: the rest of the key and its colon.
  const auto object_key = [&]() -> JsonResult<void> {
    if (pos_ >= n) return make_unexpected(syntax_error("EOF while parsing an object"));
    if (text_[pos_] != '"') return make_unexpected(syntax_error("key must be a string"));
    auto key = scan_string(false);
    if (!key) return make_unexpected(std::move(key).error());
    skip_ws();
    if (pos_ >= n) return make_unexpected(syntax_error("EOF while parsing an object"));
    if (text_[pos_] != ':') return make_unexpected(syntax_error("expected `:`"));
    ++pos_;
    return {};
  };
  for (;;) {
    // At a value.
    auto start = value_start();
    if (!start) return make_unexpected(std::move(start).error());
    const char c = *start;
    if (c == '[' || c == '{') {
      if (!levels_allowed()) return make_unexpected(syntax_error("recursion limit exceeded"));
      ++pos_;
      skip_ws();
      const char close = c == '[' ? ']' : '}';
      if (pos_ < n && text_[pos_] == close) {
        ++pos_;  // empty container: a complete value
      } else {
        skip_stack_.push_back(c == '{');
        // The top of the loop expects a value, so an object's first key and colon are consumed
        // here.
        if (c == '{') ORVEL_JSON_TRY(object_key());
        continue;
      }
    } else if (c == '"') {
      auto s = scan_string(false);
      if (!s) return make_unexpected(std::move(s).error());
    } else if (c == 't') {
      ORVEL_JSON_TRY(expect_literal("true"));
    } else if (c == 'f') {
      ORVEL_JSON_TRY(expect_literal("false"));
    } else if (c == 'n') {
      ORVEL_JSON_TRY(expect_literal("null"));
    } else {
      auto num = scan_number();
      if (!num) return make_unexpected(std::move(num).error());
    }
    // A value is complete: close containers or move to the next element.
    for (;;) {
      // The value that the caller asked to skip is complete, and `pos_` is just behind it.
      if (skip_stack_.empty()) {
        first_in_container_ = false;
        return {};
      }
      const bool in_object = skip_stack_.back();
      skip_ws();
      if (pos_ >= n) {
        return make_unexpected(
            syntax_error(in_object ? "EOF while parsing an object" : "EOF while parsing a list"));
      }
      const char d = text_[pos_];
      if (d == (in_object ? '}' : ']')) {
        ++pos_;
        skip_stack_.pop_back();
        // A closed container completes a value of its parent, so the loop looks again: after the 1
        // in "[[1]]" both brackets are consumed here, one per pass.
        continue;
      }
      if (d != ',') {
        return make_unexpected(
            syntax_error(in_object ? "expected `,` or `}`" : "expected `,` or `]`"));
      }
      ++pos_;
      skip_ws();
      if (pos_ < n && text_[pos_] == (in_object ? '}' : ']')) {
        return make_unexpected(syntax_error("trailing comma"));
      }
      if (in_object) ORVEL_JSON_TRY(object_key());
      // Leaves only the inner loop; the next element or member value is read at the top of the
      // outer one.
      break;
    }
  }
}

JsonResult<std::string_view> JsonCursor::read_raw_value() {
  // Leading whitespace is skipped before `start` is taken, so the slice begins at the value. Inner
  // spacing and escapes stay as written.
  skip_ws();
  const std::size_t start = pos_;
  ORVEL_JSON_TRY(skip_value());
  return text_.substr(start, pos_ - start);
}

// Reads stop right after their value, so without this call a text such as "1 2" would be accepted
// after the 1.
JsonResult<void> JsonCursor::finish() {
  skip_ws();
  if (pos_ < text_.size()) return make_unexpected(syntax_error("trailing characters"));
  return {};
}

}  // namespace orvel::core
