/*
 * Converts bytes to Base64 text and back, in two alphabets that differ only in their last two
 * characters. One loop does all encoding, with the alphabet and the padding choice passed in.
 * Decoding looks characters up in a reverse table built at compile time. Padded decoding first
 * strips the "=" and then joins the unpadded path, so both modes share the same checks on
 * characters and leftover bits.
 */
#include "core/crypto/base64.hpp"

#include <array>

#include "core/crypto/bytes.hpp"

namespace orvel::core {
namespace {

constexpr std::string_view standard_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view url_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::uint8_t invalid = 0xff;

// Inverts an alphabet: the character at index i maps to i, and other bytes keep the `invalid`
// mark, which no six-bit value can equal. In the standard table '+' gives 62 and '-' is invalid.
constexpr std::array<std::uint8_t, 256> reverse_table(std::string_view alphabet) {
  std::array<std::uint8_t, 256> table{};
  for (auto& entry : table) entry = invalid;
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    // Plain char may be signed, so without the cast a negative value would become a huge index.
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}

constexpr auto standard_table = reverse_table(standard_alphabet);
constexpr auto url_table = reverse_table(url_alphabet);

std::string encode(std::span<const std::uint8_t> bytes, std::string_view alphabet, bool pad) {
  std::string text;
  // Rounds up to whole groups: 4 bytes reserve (4 + 2) / 3 * 4 = 8 characters. Unpadded text may
  // need fewer.
  text.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // "Man" is 0x4d616e, which splits into 19, 22, 5 and 46: "TWFu".
    std::uint32_t group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    text.push_back(alphabet[(group >> 18) & 63]);
    text.push_back(alphabet[(group >> 12) & 63]);
    text.push_back(alphabet[(group >> 6) & 63]);
    text.push_back(alphabet[group & 63]);
  }
  std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    // The missing bytes count as zero, so the second character ends in four zero bits, as decoding
    // demands. "M" (0x4d) gives 19 and 16: "TQ".
    std::uint32_t group = bytes[i] << 16;
    text.push_back(alphabet[(group >> 18) & 63]);
    text.push_back(alphabet[(group >> 12) & 63]);
    if (pad) text.append("==");
  } else if (rest == 2) {
    std::uint32_t group = (bytes[i] << 16) | (bytes[i + 1] << 8);
    text.push_back(alphabet[(group >> 18) & 63]);
    text.push_back(alphabet[(group >> 12) & 63]);
    text.push_back(alphabet[(group >> 6) & 63]);
    if (pad) text.push_back('=');
  }
  return text;
}

// `text` holds no "=": the padding, if any, was checked and removed by the caller.
std::optional<std::vector<std::uint8_t>> decode_unpadded(
    std::string_view text, const std::array<std::uint8_t, 256>& table) {
  std::size_t rest = text.size() % 4;
  // One character left over carries six bits, too few for a byte.
  if (rest == 1) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t group = 0;
  int count = 0;
  for (char c : text) {
    std::uint8_t value = table[static_cast<unsigned char>(c)];
    if (value == invalid) return std::nullopt;
    group = (group << 6) | value;
    if (++count == 4) {
      bytes.push_back(static_cast<std::uint8_t>(group >> 16));
      bytes.push_back(static_cast<std::uint8_t>(group >> 8));
      bytes.push_back(static_cast<std::uint8_t>(group));
      group = 0;
      count = 0;
    }
  }
  if (count == 2) {
    // Two characters hold 12 bits, four of them unused. "TQ" gives 0x4d0 and yields 0x4d; "TR"
    // gives 0x4d1 and is refused.
    if ((group & 0x0f) != 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(group >> 4));
  } else if (count == 3) {
    // Three characters hold 18 bits: two bytes and two unused bits.
    if ((group & 0x03) != 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(group >> 10));
    bytes.push_back(static_cast<std::uint8_t>(group >> 2));
  }
  return bytes;
}

std::optional<std::vector<std::uint8_t>> decode_padded(std::string_view text,
                                                       const std::array<std::uint8_t, 256>& table) {
  // Empty text passes this check and decodes to an empty vector, not to nullopt.
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  std::string_view body = text.substr(0, text.size() - padding);
  // A third "=" or one inside the body is not in the alphabet and is refused below; a padding
  // of two after a three-character tail (length check) cannot occur since size % 4 == 0.
  return decode_unpadded(body, table);
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  return encode(bytes, standard_alphabet, true);
}

std::string base64_encode(std::string_view bytes) {
  return base64_encode(as_bytes(bytes));
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  return decode_padded(text, standard_table);
}

std::string base64url_encode(std::span<const std::uint8_t> bytes, Base64UrlPadding padding) {
  return encode(bytes, url_alphabet, padding == Base64UrlPadding::padded);
}

std::string base64url_encode(std::string_view bytes, Base64UrlPadding padding) {
  return base64url_encode(as_bytes(bytes), padding);
}

std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text,
                                                          Base64UrlPadding padding) {
  // The modes do not accept each other's tails: "TQ" fails the padded length check, while "TQ=="
  // fails the unpadded table lookup.
  if (padding == Base64UrlPadding::padded) return decode_padded(text, url_table);
  return decode_unpadded(text, url_table);
}

}  // namespace orvel::core
