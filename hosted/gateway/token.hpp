#pragma once
// Access tokens: compact JWS with HS256 only. The reader accepts exactly the tokens this gateway
// signs; anything else (another algorithm, "none", a bad signature, a stale or foreign role) is
// refused before any field is trusted.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/expected.hpp"

namespace orvel::gateway {

enum class TokenError {
  malformed,      // not three base64url parts of JSON objects, or over the size cap
  bad_algorithm,  // a header naming anything but HS256
  bad_signature,
  expired,
  bad_claims,  // a role other than anon/authenticated, or a user token without its ids
};

struct TokenClaims {
  std::string role;        // "anon" or "authenticated"
  std::string user_id;     // empty for anon
  std::string session_id;  // empty for anon
  std::int64_t expires_at = 0;
  nlohmann::json payload;  // the whole verified payload, as the database reads it
};

inline constexpr std::size_t max_token_bytes = 8192;

orvel::expected<TokenClaims, TokenError> read_token(std::string_view token,
                                                    std::span<const std::uint8_t> secret,
                                                    std::int64_t now);

std::string sign_token(const nlohmann::json& payload, std::span<const std::uint8_t> secret);

bool is_uuid(std::string_view text);

}  // namespace orvel::gateway
