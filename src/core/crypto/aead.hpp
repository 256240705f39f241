#pragma once
// AES-256-GCM sealing for data kept at rest. The sealed form is self-contained:
// nonce (12 bytes) || ciphertext (as long as the plaintext) || tag (16 bytes).
// Each seal draws a fresh random nonce, so one key may seal many records safely (random
// 96-bit nonces stay collision-free far beyond the number of records a user's store holds).
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/expected.hpp"
#include "core/crypto/random.hpp"

namespace orvel::core {

inline constexpr std::size_t aes256gcm_key_size = 32;
inline constexpr std::size_t aes256gcm_nonce_size = 12;
inline constexpr std::size_t aes256gcm_tag_size = 16;
inline constexpr std::size_t aes256gcm_overhead = aes256gcm_nonce_size + aes256gcm_tag_size;

// Fails with invalid_key for a key that is not 32 bytes, random_unavailable when no nonce can be
// drawn, cipher_failed when OpenSSL refuses.
orvel::expected<std::vector<std::uint8_t>, CryptoError> aes256gcm_seal(
    std::span<const std::uint8_t> key, std::span<const std::uint8_t> plaintext,
    std::span<const std::uint8_t> associated_data);

// The plaintext, or nothing when the key has the wrong length, the sealed form is shorter than
// nonce and tag, or authentication fails (other key, other associated data, altered bytes).
std::optional<std::vector<std::uint8_t>> aes256gcm_open(
    std::span<const std::uint8_t> key, std::span<const std::uint8_t> sealed,
    std::span<const std::uint8_t> associated_data);

}  // namespace orvel::core
