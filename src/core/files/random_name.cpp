/*
 * Turns sixteen bytes from OpenSSL's random generator into version-4 UUID text; both public
 * functions share one formatter and differ only in whether it writes dashes.
 */
#include "core/files/random_name.hpp"

#include <array>

#include <openssl/rand.h>

namespace orvel::core {
namespace {

std::optional<std::array<unsigned char, 16>> uuid_bytes() {
  std::array<unsigned char, 16> raw{};
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) return std::nullopt;
  // Byte 6 keeps its low four bits under the version digit: 0xab becomes 0x4b.
  raw[6] = static_cast<unsigned char>((raw[6] & 0x0f) | 0x40);
  raw[8] = static_cast<unsigned char>((raw[8] & 0x3f) | 0x80);
  return raw;
}

std::optional<std::string> format_uuid(bool dashes) {
  auto raw = uuid_bytes();
  if (!raw) return std::nullopt;
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < raw->size(); ++i) {
    // A dash goes before bytes 4, 6, 8 and 10, giving groups of 8-4-4-4-12 digits.
    if (dashes && (i == 4 || i == 6 || i == 8 || i == 10)) text += '-';
    text += digits[(*raw)[i] >> 4];
    text += digits[(*raw)[i] & 0x0f];
  }
  return text;
}

}  // namespace

std::optional<std::string> random_uuid_v4() {
  return format_uuid(true);
}
std::optional<std::string> random_uuid_v4_hex() {
  return format_uuid(false);
}

}  // namespace orvel::core
