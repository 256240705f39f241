/*
 * Builds the message texts that the cursor and the record readers return as JsonError. The
 * functions are pure: they take plain values, touch no cursor and keep no state, so they can be
 * called in any order. The two describe functions produce the "found" half of a type or value
 * error, which json_invalid_type and json_invalid_value then join with the wanted half. The
 * unknown-field and unknown-variant texts share json_one_of for their list of choices.
 */
#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <string>

#include "core/json/json_cursor.hpp"

namespace orvel::core {

JsonError json_custom_error(std::string message) {
  return JsonError{std::move(message)};
}

JsonError json_invalid_type(std::string_view unexpected, std::string_view expected) {
  return JsonError{fmt::format("invalid type: {}, expected {}", unexpected, expected)};
}

JsonError json_invalid_value(std::string_view unexpected, std::string_view expected) {
  return JsonError{fmt::format("invalid value: {}, expected {}", unexpected, expected)};
}

std::string json_one_of(const std::vector<std::string_view>& names) {
  switch (names.size()) {
    case 0:
      return {};
    case 1:
      return fmt::format("`{}`", names[0]);
    case 2:
      return fmt::format("`{}` or `{}`", names[0], names[1]);
    default: {
      std::string out = "one of ";
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        out += fmt::format("`{}`", names[i]);
      }
      return out;
    }
  }
}

JsonError json_unknown_field(std::string_view key, const std::vector<std::string_view>& names) {
  // Handled apart because json_one_of gives an empty string for no names, which would leave the
  // text ending in "expected ".
  if (names.empty()) return JsonError{fmt::format("unknown field `{}`, there are no fields", key)};
  return JsonError{fmt::format("unknown field `{}`, expected {}", key, json_one_of(names))};
}

JsonError json_unknown_variant(std::string_view value, const std::vector<std::string_view>& names) {
  if (names.empty()) {
    return JsonError{fmt::format("unknown variant `{}`, there are no variants", value)};
  }
  return JsonError{fmt::format("unknown variant `{}`, expected {}", value, json_one_of(names))};
}

std::string json_describe_string(std::string_view text) {
  std::string out = "string \"";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case 0:
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string json_describe_float(double value) {
  std::string digits;
  if (std::isnan(value)) {
    digits = "NaN";
  } else if (std::isinf(value)) {
    digits = value < 0 ? "-inf" : "inf";
  } else {
    // Shortest round-trip form in scientific notation, then written out without an exponent.
    char buf[64];
    // The shortest scientific form of a double takes at most 24 characters, so the buffer cannot
    // run out and the error code can be ignored.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    (void)ec;
    std::string_view sci(buf, static_cast<std::size_t>(end - buf));
    // The sign is taken from the text, not from a comparison with zero, so negative zero keeps it
    // and reads "-0.0".
    const bool negative = sci.front() == '-';
    if (negative) sci.remove_prefix(1);
    const std::size_t e = sci.find('e');
    std::string mantissa;
    for (char c : sci.substr(0, e)) {
      if (c != '.') mantissa.push_back(c);
    }
    int exponent = 0;
    std::string_view exp_text = sci.substr(e + 1);
    // std::from_chars accepts a minus but no plus; with the plus left in, parsing would fail and
    // the exponent would stay 0.
    if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
    while (mantissa.size() > 1 && mantissa.back() == '0') mantissa.pop_back();
    // value = 0.mantissa * 10^(exponent + 1)
    const int point = exponent + 1;
    // 0.00015 is 1.5e-04: mantissa "15", point -3, so three zeros follow "0.".
    if (point <= 0) {
      digits = "0." + std::string(static_cast<std::size_t>(-point), '0') + mantissa;
    } else if (static_cast<std::size_t>(point) >= mantissa.size()) {
      // 1500 is 1.5e+03: mantissa "15", point 4, so two zeros are added, giving "1500.0". Zero has
      // mantissa "0" and point 1 and gives "0.0".
      digits =
          mantissa + std::string(static_cast<std::size_t>(point) - mantissa.size(), '0') + ".0";
    } else {
      digits = mantissa.substr(0, static_cast<std::size_t>(point)) + "." +
               mantissa.substr(static_cast<std::size_t>(point));
    }
    if (negative) digits.insert(digits.begin(), '-');
  }
  return fmt::format("floating point `{}`", digits);
}

}  // namespace orvel::core
