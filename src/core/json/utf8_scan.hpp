#pragma once
// UTF-8 well-formedness, shared by the reader and the writer of this folder.
#include <cstddef>
#include <string_view>

namespace orvel::core::json_detail {

// Length of the well-formed UTF-8 sequence starting at s[i] (a byte >= 0x80), or 0 when the bytes
// there are no such sequence (overlong forms, surrogates and code points above U+10FFFF included).
inline std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) -> unsigned {
    return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0x100u;
  };
  const auto cont = [](unsigned c) { return c >= 0x80 && c <= 0xBF; };
  const unsigned c0 = b(0);
  if (c0 >= 0xC2 && c0 <= 0xDF) return cont(b(1)) ? 2 : 0;
  if (c0 >= 0xE0 && c0 <= 0xEF) {
    const unsigned c1 = b(1);
    const bool ok1 = c0 == 0xE0   ? (c1 >= 0xA0 && c1 <= 0xBF)
                     : c0 == 0xED ? (c1 >= 0x80 && c1 <= 0x9F)
                                  : cont(c1);
    return ok1 && cont(b(2)) ? 3 : 0;
  }
  if (c0 >= 0xF0 && c0 <= 0xF4) {
    const unsigned c1 = b(1);
    const bool ok1 = c0 == 0xF0   ? (c1 >= 0x90 && c1 <= 0xBF)
                     : c0 == 0xF4 ? (c1 >= 0x80 && c1 <= 0x8F)
                                  : cont(c1);
    return ok1 && cont(b(2)) && cont(b(3)) ? 4 : 0;
  }
  return 0;
}

}  // namespace orvel::core::json_detail
