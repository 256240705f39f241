#pragma once
// Finding where the plain stretch of a JSON string ends. Most strings the launcher reads are long
// stretches of printable ASCII (summaries, descriptions, paths), so the reader looks at a block
// of bytes at a time and stops only at a byte that needs a closer look: the closing quote, a
// backslash, a control byte (< 0x20, refused in a string) or a byte >= 0x80 (the start of a
// UTF-8 sequence, checked by the caller). All versions below answer the same index; the simple
// one is the reference the block versions are tested against.
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvel::core::json_detail {

inline bool ends_plain_run(unsigned char c) {
  return c == '"' || c == '\\' || c < 0x20 || c >= 0x80;
}

// The first index in [i, n) whose byte ends the plain run, or n.
inline std::size_t plain_run_end_simple(const char* s, std::size_t i, std::size_t n) {
  while (i < n && !ends_plain_run(static_cast<unsigned char>(s[i]))) ++i;
  return i;
}

// Eight bytes at a time in a 64-bit word; portable, for targets without SSE2.
inline std::size_t plain_run_end_words(const char* s, std::size_t i, std::size_t n) {
  constexpr std::uint64_t ones = 0x0101010101010101ull;
  constexpr std::uint64_t highs = 0x8080808080808080ull;
  while (n - i >= 8) {
    std::uint64_t w;
    std::memcpy(&w, s + i, 8);
    const std::uint64_t q = w ^ (ones * '"');
    const std::uint64_t b = w ^ (ones * '\\');
    // A byte is flagged when it is zero (after the xor) or below 0x20; bytes >= 0x80 by their
    // top bit. The test is exact about whether any byte of the word qualifies.
    const std::uint64_t flagged =
        ((q - ones) & ~q) | ((b - ones) & ~b) | ((w - ones * 0x20) & ~w) | w;
    if ((flagged & highs) != 0) return plain_run_end_simple(s, i, i + 8);
    i += 8;
  }
  return plain_run_end_simple(s, i, n);
}

#if defined(__SSE2__)
// Sixteen bytes at a time. Compared as signed bytes, both the control bytes and the bytes >= 0x80
// are below 0x20, so one comparison finds both.
inline std::size_t plain_run_end_sse2(const char* s, std::size_t i, std::size_t n) {
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  const auto stops_scan = [&](__m128i v) {
    return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                        _mm_cmplt_epi8(v, space));
  };
  while (n - i >= 32) {
    const __m128i a = stops_scan(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)));
    const __m128i b = stops_scan(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 16)));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(a)) |
                          (static_cast<unsigned>(_mm_movemask_epi8(b)) << 16);
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(mask));
    i += 32;
  }
  if (n - i >= 16) {
    const unsigned mask = static_cast<unsigned>(
        _mm_movemask_epi8(stops_scan(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)))));
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(mask));
    i += 16;
  }
  return plain_run_end_words(s, i, n);
}
#endif

inline std::size_t plain_run_end(const char* s, std::size_t i, std::size_t n) {
#if defined(__SSE2__)
  return plain_run_end_sse2(s, i, n);
#else
  return plain_run_end_words(s, i, n);
#endif
}

}  // namespace orvel::core::json_detail
