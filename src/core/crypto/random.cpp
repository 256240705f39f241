/*
 * Draws random bytes from OpenSSL, builds and formats version-4 UUIDs, reads UUID text and
 * compares secrets. Random data for both byte vectors and UUIDs comes through fill_random(), whose
 * error is handed up unchanged. No weaker source takes over when the generator fails.
 */
#include "core/crypto/random.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <climits>

#include "core/crypto/bytes.hpp"
#include "core/crypto/hash.hpp"

namespace orvel::core {

// On failure `out` may already hold some filled pieces, so the caller must discard it. An empty
// span succeeds without touching the generator.
orvel::expected<void, CryptoError> fill_random(std::span<std::uint8_t> out) {
  // RAND_bytes takes an int count, so large requests go in pieces.
  while (!out.empty()) {
    std::size_t piece = out.size() < static_cast<std::size_t>(INT_MAX) ? out.size() : INT_MAX;
    if (RAND_bytes(out.data(), static_cast<int>(piece)) != 1) {
      return orvel::make_unexpected(CryptoError::random_unavailable);
    }
    out = out.subspan(piece);
  }
  return {};
}

orvel::expected<std::vector<std::uint8_t>, CryptoError> random_bytes(std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  auto filled = fill_random(bytes);
  if (!filled) return orvel::make_unexpected(filled.error());
  return bytes;
}

// Overwrites six bits and keeps the rest. If bytes 6 and 8 are both 0xff they become 0x4f and
// 0xbf, so the third text group starts with 4 and the fourth with 8, 9, a or b.
UuidBytes make_uuid_v4(UuidBytes bytes) {
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
  return bytes;
}

orvel::expected<UuidBytes, CryptoError> random_uuid_v4() {
  UuidBytes bytes{};
  auto filled = fill_random(bytes);
  if (!filled) return orvel::make_unexpected(filled.error());
  return make_uuid_v4(bytes);
}

std::string format_uuid_simple(const UuidBytes& uuid) {
  return to_hex(uuid);
}

std::string format_uuid(const UuidBytes& uuid) {
  std::string hex = to_hex(uuid);
  // Cuts the 32 digits at 8, 12, 16 and 20; the last piece takes the remaining 12.
  return hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' +
         hex.substr(16, 4) + '-' + hex.substr(20);
}

orvel::expected<std::string, CryptoError> uuid_v4() {
  return random_uuid_v4().map(format_uuid);
}

orvel::expected<std::string, CryptoError> uuid_v4_simple() {
  return random_uuid_v4().map(format_uuid_simple);
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 32 digits, or the 36-character form with hyphens exactly at 8, 13, 18 and 23.
std::optional<UuidBytes> read_uuid_digits(std::string_view text, bool hyphenated) {
  UuidBytes bytes{};
  std::size_t digit = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool hyphen_place = hyphenated && (i == 8 || i == 13 || i == 18 || i == 23);
    if (hyphen_place) {
      if (text[i] != '-') return std::nullopt;
      continue;
    }
    const int value = hex_value(text[i]);
    // The digit limit comes before the write below, since a 33rd digit would land past the 16-byte
    // array.
    if (value < 0 || digit >= 32) return std::nullopt;
    // The first digit of a pair moves up when the second arrives: "4d" gives 0x04, then 0x4d.
    bytes[digit / 2] = static_cast<std::uint8_t>(bytes[digit / 2] << 4 | value);
    ++digit;
  }
  if (digit != 32) return std::nullopt;
  return bytes;
}

}  // namespace

// The length alone picks the form: 36 plus two braces is 38, and 36 plus the nine-character prefix
// is 45. The prefix must be lowercase.
std::optional<UuidBytes> parse_uuid_text(std::string_view text) {
  constexpr std::string_view urn = "urn:uuid:";
  switch (text.size()) {
    case 32:
      return read_uuid_digits(text, false);
    case 36:
      return read_uuid_digits(text, true);
    case 38:
      if (text.front() != '{' || text.back() != '}') return std::nullopt;
      return read_uuid_digits(text.substr(1, 36), true);
    case 45:
      if (!text.starts_with(urn)) return std::nullopt;
      return read_uuid_digits(text.substr(urn.size()), true);
    default:
      return std::nullopt;
  }
}

bool constant_time_equals(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  if (a.size() != b.size()) return false;
  // Two empty inputs are equal; returning here keeps possibly null data pointers out of
  // CRYPTO_memcmp.
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool constant_time_equals(std::string_view a, std::string_view b) {
  return constant_time_equals(as_bytes(a), as_bytes(b));
}

}  // namespace orvel::core
