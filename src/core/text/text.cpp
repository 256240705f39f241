#include "core/text/text.hpp"

#include <algorithm>

#include <unicode/uchar.h>
#include <unicode/ustring.h>

namespace orvel::core {

std::string sanitize_text(std::string_view text, std::size_t max_chars) {
  std::string out;
  std::size_t kept = 0;
  std::size_t position = 0;
  while (position < text.size() && kept < max_chars) {
    char32_t c = next_code_point(text, position);
    if (is_control_char(c)) continue;
    append_utf8(out, c);
    ++kept;
  }
  return out;
}

std::string strip_control_chars(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t position = 0;
  while (position < text.size()) {
    char32_t c = next_code_point(text, position);
    if (is_control_char(c) && c != U'\t' && c != U'\n' && c != U'\r') continue;
    append_utf8(out, c);
  }
  return out;
}

std::string truncate_chars(std::string_view text, std::size_t max_chars) {
  std::string out;
  std::size_t kept = 0;
  std::size_t position = 0;
  while (position < text.size() && kept < max_chars) {
    append_utf8(out, next_code_point(text, position));
    ++kept;
  }
  return out;
}

bool is_white_space(char32_t c) {
  return c <= 0x10ffff && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

std::string trim_white_space(std::string_view text) {
  std::string clean = utf8_lossy(text);
  std::string_view view = clean;
  std::size_t first = 0;
  std::size_t end = 0;  // one past the last character that is not white space
  bool seen = false;
  std::size_t position = 0;
  while (position < view.size()) {
    std::size_t start = position;
    if (!is_white_space(next_code_point(view, position))) {
      if (!seen) first = start;
      seen = true;
      end = position;
    }
  }
  if (!seen) return {};
  return std::string(view.substr(first, end - first));
}

std::string unicode_lowercase(std::string_view text) {
  // ASCII lowercases to ASCII by its own letters alone, in the root locale as everywhere.
  if (std::all_of(text.begin(), text.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return ascii_lowercase(text);
  }
  std::u16string source = utf8_to_utf16_lossy(text);
  if (source.empty()) return {};
  // Lowercasing can lengthen a text (U+0130 becomes two units); one retry with the size ICU
  // asks for settles it.
  std::u16string lowered(source.size() + 16, u'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    // The empty locale name is the root locale, so the user's locale never changes sort keys.
    int32_t length = u_strToLower(lowered.data(), static_cast<int32_t>(lowered.size()),
                                  source.data(), static_cast<int32_t>(source.size()), "", &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      lowered.assign(static_cast<std::size_t>(length), u'\0');
      continue;
    }
    if (U_FAILURE(status)) break;
    lowered.resize(static_cast<std::size_t>(length));
    return utf16_to_string_lossy(lowered);
  }
  // ICU only fails here on allocation failure; the text unchanged is the least surprising answer.
  return utf8_lossy(text);
}

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lowercase(c);
  return out;
}

bool ascii_equals_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lowercase(a[i]) != ascii_lowercase(b[i])) return false;
  }
  return true;
}

}  // namespace orvel::core
