#pragma once
// The strict JSON reader every record reader of the launcher is built on: a pull cursor over one
// complete document held in memory.
//
// Document rules
//   - exactly one JSON value (RFC 8259); only space, tab, line feed and carriage return may stand
//     before or after it. A UTF-8 byte-order mark, a comment, a trailing comma or a second value
//     is refused. Call finish() after the value to enforce the end of the document.
//   - strings must be valid UTF-8; escapes are decoded, a surrogate pair becomes one code point and
//   a
//     lone surrogate escape is refused. "\u0000" is allowed and decodes to a NUL byte.
//   - depth: every array or object that is *read* (begin_array, begin_object, read_json_value)
//     opens one level, the outermost counting as the first. With the default max_depth of 127 a
//     document of 127 nested arrays reads and one of 128 is refused. Values passed over with
//     skip_value() do not count unless `count_skipped_depth` is set; either way skipping never
//     recurses, so no nesting depth can exhaust the stack.
//   - integers are exact: "1.0", "1e3", "-0", a fraction and anything outside the target range are
//     refused where an integer is expected. "-0" is a floating point value (as in most JSON readers
//     that keep integers and floats apart), so it is no integer of any kind.
//
// Error texts (JsonError::message), in the wording users already see from JSON readers, since the
// command layer hands them on:
//   syntax (always followed by " at line L column C", both counted from 1, the column in bytes):
//     "EOF while parsing a value" / "... a string" / "... a list" / "... an object"
//     "expected value", "expected ident", "expected `:`", "expected `,` or `]`", "expected `,` or
//     `}`", "key must be a string", "trailing comma", "trailing characters", "invalid number",
//     "number out of range", "invalid escape", "invalid unicode code point",
//     "lone leading surrogate in hex escape", "control character (\u0000-\u001F) found while
//     parsing a string", "recursion limit exceeded"
//   type and value (no position):
//     "invalid type: string \"abc\", expected a boolean"   (what was found, then what was wanted)
//     "invalid type: integer `5`, expected a string", "invalid type: floating point `1.0`, expected
//     u64" "invalid type: boolean `true`, ...", "invalid type: null, ...", "invalid type: sequence,
//     ...", "invalid type: map, ..." "invalid value: integer `300`, expected u8"           (an
//     integer outside the target range)
//   The wanted side reads "a string", "a boolean", "null", "u8", "u16", "u32", "u64", "i32", "i64",
//   "f64", "a sequence", "a map", or what a record reader passes (e.g. "struct Release").
//   Record texts are in json_record.hpp.
//
// The cursor is a plain value: copying it gives an independent cursor at the same place, which is
// how a reader looks ahead (for example at the tag of a tagged object) and then reads for real.
// After any error the cursor is spent; readers pass the error up and stop.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"

// Passes a failed JsonResult up to the caller; `expr` is evaluated once.
#define ORVEL_JSON_TRY(expr)                                                      \
  do {                                                                            \
    if (auto orvel_json_try_result_ = (expr); !orvel_json_try_result_) {          \
      return ::orvel::make_unexpected(std::move(orvel_json_try_result_).error()); \
    }                                                                             \
  } while (false)

namespace orvel::core {

struct JsonError {
  std::string message;
  bool operator==(const JsonError&) const = default;
};

template <class T>
using JsonResult = orvel::expected<T, JsonError>;

enum class JsonKind { null, boolean, number, string, array, object };

struct JsonReadOptions {
  // Arrays and objects read may nest this many levels, the outermost counting as the first.
  std::size_t max_depth = 127;
  // Count the levels inside skipped values too (for documents whose rule counts every level).
  bool count_skipped_depth = false;
};

// Builders for the type and value texts, for readers that check more than the cursor does.
JsonError json_custom_error(std::string message);
// "invalid type: {unexpected}, expected {expected}", where unexpected is e.g. "integer `5`".
JsonError json_invalid_type(std::string_view unexpected, std::string_view expected);
// "invalid value: {unexpected}, expected {expected}".
JsonError json_invalid_value(std::string_view unexpected, std::string_view expected);
// The list of choices: "", "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string json_one_of(const std::vector<std::string_view>& names);
// "unknown field `k`, expected ..." / "unknown variant `v`, expected ..."; with no names at all:
// "unknown field `k`, there are no fields" / "unknown variant `v`, there are no variants".
JsonError json_unknown_field(std::string_view key, const std::vector<std::string_view>& names);
JsonError json_unknown_variant(std::string_view value, const std::vector<std::string_view>& names);
// How a text appears in the texts above: string "a\"b" (escaped as Rust's debug form does).
std::string json_describe_string(std::string_view text);
// A double as "floating point `1.0`": shortest round-trip digits, never an exponent, ".0" when
// the value is integral.
std::string json_describe_float(double value);

class JsonCursor {
 public:
  // The cursor reads `text` in place: the bytes must outlive it.
  explicit JsonCursor(std::string_view text, JsonReadOptions options = {});
  explicit JsonCursor(const char* text, JsonReadOptions options = {})
      : JsonCursor(std::string_view(text), options) {}
  // A temporary string would be gone before the first read.
  explicit JsonCursor(std::string&& text, JsonReadOptions options = {}) = delete;

  // The kind of the next value, without consuming it. Fails at the end of input or on a byte
  // that starts no value (this is where a byte-order mark is refused).
  JsonResult<JsonKind> peek();

  JsonResult<void> read_null();
  // Consumes a null and answers true, or answers false and leaves any other value in place.
  JsonResult<bool> try_null();
  JsonResult<bool> read_bool();
  JsonResult<std::string> read_string();
  // Like read_string, without copying when the string holds no escape. The view is valid until
  // the next call on this cursor.
  JsonResult<std::string_view> read_string_view();

  JsonResult<std::uint64_t> read_u64();
  JsonResult<std::uint32_t> read_u32();
  JsonResult<std::uint16_t> read_u16();
  JsonResult<std::uint8_t> read_u8();
  JsonResult<std::int64_t> read_i64();
  JsonResult<std::int32_t> read_i32();
  // Any JSON number; integers convert to the nearest double.
  JsonResult<double> read_f64();

  // Opens an object (one level). `expecting` names the wanted value in a type error.
  JsonResult<void> begin_object(std::string_view expecting = "a map");
  // The next key of the open object (decoded; valid until the next call), with the cursor then at
  // its value; or nullopt when the object closes (the level is left).
  JsonResult<std::optional<std::string_view>> next_key();

  JsonResult<void> begin_array(std::string_view expecting = "a sequence");
  // True with the cursor at the next element; false when the array closes (the level is left).
  JsonResult<bool> has_next_element();

  // Passes over the next value, whatever it is, checking that it is well-formed. Its levels count
  // towards max_depth only when the options say so; skip_value_counting_depth always counts them.
  JsonResult<void> skip_value() { return skip(options_.count_skipped_depth); }
  JsonResult<void> skip_value_counting_depth() { return skip(true); }
  // skip_value, answering the exact bytes of the value.
  JsonResult<std::string_view> read_raw_value();

  // Only white space may remain.
  JsonResult<void> finish();

  // The error for a next value of the wrong kind: "invalid type: <the value>, expected
  // <expecting>". Reads (and so checks) a scalar to describe it; leaves arrays and objects alone.
  JsonError invalid_type(std::string_view expecting);
  // A syntax error at the current place, with its line and column.
  JsonError syntax_error(std::string_view what) const;

  const JsonReadOptions& options() const { return options_; }
  std::size_t depth() const { return depth_; }
  std::size_t offset() const { return pos_; }
  std::string_view text() const { return text_; }

 private:
  struct Number {
    bool negative = false;
    bool integral = false;  // no fraction, no exponent, fits (u64, or i64 when negative), not -0
    std::uint64_t magnitude = 0;
    std::string_view lexeme;
  };

  friend class JsonValueReader;

  void skip_ws() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c != ' ' && c != '\n' && c != '\r' && c != '\t') break;
      ++pos_;
    }
  }
  JsonError error_at(std::size_t at, std::string_view what) const;
  JsonResult<char> value_start();
  JsonResult<void> expect_literal(std::string_view word);
  // pos_ on the opening quote. Decodes into scratch_ only when an escape occurs.
  JsonResult<std::string_view> scan_string(bool decode);
  JsonResult<Number> scan_number();
  JsonResult<double> number_to_double(const Number& n) const;
  JsonResult<void> open_level();
  JsonResult<void> skip(bool count_depth);
  JsonResult<Number> integer_token(std::string_view expecting);
  std::string describe_number(const Number& n) const;
  template <class T>
  JsonResult<T> read_unsigned(std::string_view expecting, std::uint64_t max);
  template <class T>
  JsonResult<T> read_signed(std::string_view expecting, std::int64_t min, std::int64_t max);

  std::string_view text_;
  JsonReadOptions options_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;
  bool first_in_container_ = false;
  std::string scratch_;
  std::vector<bool> skip_stack_;  // true = object; reused across skips
};

}  // namespace orvel::core
