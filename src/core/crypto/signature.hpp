#pragma once
// Ed25519 as RFC 8032 defines it: plain Ed25519, no pre-hash, no context.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace orvel::core {

inline constexpr std::size_t ed25519_public_key_size = 32;
inline constexpr std::size_t ed25519_seed_size = 32;
inline constexpr std::size_t ed25519_signature_size = 64;

// True only for a valid signature of `message` by `public_key`. A key that is not 32 bytes, a
// signature that is not 64 bytes or a key that is not a curve point gives false.
bool verify_ed25519(std::span<const std::uint8_t> public_key, std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t> signature);
bool verify_ed25519(std::span<const std::uint8_t> public_key, std::string_view message,
                    std::span<const std::uint8_t> signature);

// Signing with a 32-byte private seed, for tools and test services that publish signed
// documents; the launcher itself only verifies. Nothing for a seed of another length.
std::optional<std::vector<std::uint8_t>> sign_ed25519(std::span<const std::uint8_t> seed,
                                                      std::span<const std::uint8_t> message);
std::optional<std::vector<std::uint8_t>> ed25519_public_key(std::span<const std::uint8_t> seed);

}  // namespace orvel::core
