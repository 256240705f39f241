/*
 * Converts between UTF-8, UTF-16 and code points, turning malformed input into U+FFFD instead of
 * reporting an error. Decoding from UTF-8 goes through next_code_point, which moves the caller's
 * position on by at least one byte, so the loops that run to the end of the text finish. Building
 * UTF-8 goes through append_utf8, which replaces surrogates and values that are too large. No
 * state is kept between calls.
 */
#include "core/text/utf8.hpp"

namespace orvel::core {

char32_t next_code_point(std::string_view text, std::size_t& position) {
  auto byte_at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte_at(position++);
  if (lead < 0x80) return lead;

  // The allowed range of the second byte is what rules out overlong forms, surrogates and
  // values past U+10FFFF (Unicode table 3-7); later bytes are plain continuation bytes.
  int continuation = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xbf;
  char32_t value = 0;
  if (lead >= 0xc2 && lead <= 0xdf) {
    continuation = 1;
    value = lead & 0x1f;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    continuation = 2;
    value = lead & 0x0f;
    // E0 80 80 would be an overlong form: 80 is below A0, so E0 alone becomes one U+FFFD and each
    // 80 is then read as a stray byte, three replacements in all.
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    continuation = 3;
    value = lead & 0x07;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return replacement_character;
  }
  for (int i = 0; i < continuation; ++i) {
    if (position >= text.size()) return replacement_character;
    unsigned char next = byte_at(position);
    // The byte that does not fit stays unread, since it may start the next character: E2 82 41
    // gives U+FFFD and then "A".
    if (next < low || next > high) return replacement_character;
    value = (value << 6) | (next & 0x3f);
    ++position;
    low = 0x80;
    high = 0xbf;
  }
  return value;
}

bool is_valid_utf8(std::string_view text) {
  std::size_t position = 0;
  while (position < text.size()) {
    std::size_t start = position;
    // A U+FFFD that really stands in the text decodes to the same value as an error, so the bytes
    // just read tell the two apart.
    if (next_code_point(text, position) == replacement_character &&
        text.substr(start, position - start) != "\xEF\xBF\xBD") {
      return false;
    }
  }
  return true;
}

std::string utf8_lossy(std::string_view text) {
  if (is_valid_utf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  std::size_t position = 0;
  while (position < text.size()) append_utf8(out, next_code_point(text, position));
  return out;
}

std::u32string decode_utf8_lossy(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  std::size_t position = 0;
  while (position < text.size()) out.push_back(next_code_point(text, position));
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  if ((c >= 0xd800 && c <= 0xdfff) || c > 0x10ffff) c = replacement_character;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  }
}

std::string encode_utf8(std::u32string_view code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (char32_t c : code_points) append_utf8(out, c);
  return out;
}

std::string utf16_to_string_lossy(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t unit = units[i];
    if (unit >= 0xd800 && unit <= 0xdbff && i + 1 < units.size() && units[i + 1] >= 0xdc00 &&
        units[i + 1] <= 0xdfff) {
      char32_t low = units[++i];
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200, which is U+1F600.
      append_utf8(out, 0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00));
    } else {
      // A lone surrogate of either kind is written as U+FFFD by append_utf8.
      append_utf8(out, unit);
    }
  }
  return out;
}

std::u16string utf8_to_utf16_lossy(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  std::size_t position = 0;
  while (position < text.size()) {
    char32_t c = next_code_point(text, position);
    if (c >= 0x10000) {
      // What is left fits in 20 bits, ten for each surrogate: U+1F600 leaves 0xF600, which gives
      // D83D and DE00.
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xd800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xdc00 + (c & 0x3ff)));
    } else {
      // One unit is enough here, because next_code_point does not return surrogates: after ED it
      // accepts no second byte above 9F.
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

std::size_t count_chars(std::string_view text) {
  std::size_t count = 0;
  std::size_t position = 0;
  while (position < text.size()) {
    next_code_point(text, position);
    ++count;
  }
  return count;
}

}  // namespace orvel::core
