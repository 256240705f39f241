#pragma once
// Random bytes from the operating system's generator (through OpenSSL), version-4 UUIDs and a
// constant-time comparison for secrets.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"

namespace orvel::core {

enum class CryptoError {
  random_unavailable,  // the generator could not be seeded or read
  invalid_key,         // a key of the wrong length
  cipher_failed,       // the cipher library refused the operation
};

// Fills `out` completely or fails; a partial fill is never reported as success.
orvel::expected<void, CryptoError> fill_random(std::span<std::uint8_t> out);
orvel::expected<std::vector<std::uint8_t>, CryptoError> random_bytes(std::size_t count);

using UuidBytes = std::array<std::uint8_t, 16>;

// A random version-4 UUID (RFC 9562): 122 random bits, version nibble 4, variant bits 10.
orvel::expected<UuidBytes, CryptoError> random_uuid_v4();
// The version and variant bits are forced, so any 16 bytes (for example from a test's
// deterministic source) give a well-formed version-4 UUID.
UuidBytes make_uuid_v4(UuidBytes bytes);
// "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx", lowercase, 36 characters.
std::string format_uuid(const UuidBytes& uuid);
// The same 32 lowercase hexadecimal digits without hyphens.
std::string format_uuid_simple(const UuidBytes& uuid);
// Shorthands: a fresh random UUID in either text form.
orvel::expected<std::string, CryptoError> uuid_v4();
orvel::expected<std::string, CryptoError> uuid_v4_simple();

// Reads a UUID text in any of its four usual forms: 32 hexadecimal digits, the hyphenated
// 8-4-4-4-12 form, that form in braces, and that form behind "urn:uuid:". Digits of either case
// count; nothing else (no white space, no other grouping, any version or variant) is read.
std::optional<UuidBytes> parse_uuid_text(std::string_view text);

// Equal length and equal bytes, in time that depends only on the length. Use it for tokens,
// keys and MACs; a differing length returns false at once (lengths are not secret here).
bool constant_time_equals(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);
bool constant_time_equals(std::string_view a, std::string_view b);

}  // namespace orvel::core
