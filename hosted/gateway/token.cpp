/*
 * Reads and signs compact HS256 tokens. Reading splits the text at its two dots, decodes the three
 * parts, settles the header, checks the HMAC over the first two parts, and only then looks at
 * expiry, role and ids; the first check that does not pass decides the error returned. Signing
 * builds the same layout, and both directions share one HMAC helper. Nothing is kept between
 * calls: the secret and, for reading, the current time come from the caller.
 */
#include "token.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <cstring>

#include "core/crypto/base64.hpp"
#include "core/crypto/random.hpp"

namespace orvel::gateway {
namespace {

std::array<std::uint8_t, 32> hmac_sha256(std::span<const std::uint8_t> key, std::string_view data) {
  std::array<std::uint8_t, 32> out{};
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data(), &length);
  return out;
}

// Gives nullopt for bad base64url, for text that is not JSON and for JSON that is not an object,
// such as [1]. The false argument turns parse exceptions off, so bad input shows up as a discarded
// value.
std::optional<nlohmann::json> decode_object(std::string_view segment) {
  auto bytes = core::base64url_decode(segment);
  if (!bytes) return std::nullopt;
  auto json = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  return json;
}

}  // namespace

// Takes only the 36-character form with lower-case hex digits and dashes at 8, 13, 18 and 23;
// upper-case digits are refused.
bool is_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

orvel::expected<TokenClaims, TokenError> read_token(std::string_view token,
                                                    std::span<const std::uint8_t> secret,
                                                    std::int64_t now) {
  if (token.size() > max_token_bytes) return orvel::unexpected(TokenError::malformed);
  auto first = token.find('.');
  if (first == std::string_view::npos) return orvel::unexpected(TokenError::malformed);
  auto second = token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos)
    return orvel::unexpected(TokenError::malformed);
  auto header = decode_object(token.substr(0, first));
  auto payload = decode_object(token.substr(first + 1, second - first - 1));
  auto signature = core::base64url_decode(token.substr(second + 1));
  if (!header || !payload || !signature) return orvel::unexpected(TokenError::malformed);

  auto alg = header->find("alg");
  if (alg == header->end() || !alg->is_string() || alg->get<std::string>() != "HS256")
    return orvel::unexpected(TokenError::bad_algorithm);
  // A crit entry lists extensions the reader has to understand; none are supported here, so its
  // mere presence refuses the token.
  if (auto crit = header->find("crit"); crit != header->end())
    return orvel::unexpected(TokenError::bad_algorithm);

  // The HMAC covers the encoded text as it arrived, first dot included, so the JSON's key order
  // and spacing do not matter.
  auto expected_signature = hmac_sha256(secret, token.substr(0, second));
  if (signature->size() != expected_signature.size() ||
      !core::constant_time_equals(*signature, expected_signature))
    return orvel::unexpected(TokenError::bad_signature);

  TokenClaims claims;
  auto exp = payload->find("exp");
  if (exp == payload->end() || !exp->is_number_integer())
    return orvel::unexpected(TokenError::bad_claims);
  claims.expires_at = exp->get<std::int64_t>();
  // The expiry second itself is too late: with exp 1000, now 999 passes and now 1000 is refused.
  if (claims.expires_at <= now) return orvel::unexpected(TokenError::expired);

  auto role = payload->find("role");
  if (role == payload->end() || !role->is_string())
    return orvel::unexpected(TokenError::bad_claims);
  claims.role = role->get<std::string>();
  if (claims.role == "authenticated") {
    auto sub = payload->find("sub");
    auto session = payload->find("session_id");
    if (sub == payload->end() || !sub->is_string() || session == payload->end() ||
        !session->is_string())
      return orvel::unexpected(TokenError::bad_claims);
    claims.user_id = sub->get<std::string>();
    claims.session_id = session->get<std::string>();
    if (!is_uuid(claims.user_id) || !is_uuid(claims.session_id))
      return orvel::unexpected(TokenError::bad_claims);
  } else if (claims.role != "anon") {
    return orvel::unexpected(TokenError::bad_claims);
  }
  // Moved last, because the iterators used above point into this object.
  claims.payload = std::move(*payload);
  return claims;
}

std::string sign_token(const nlohmann::json& payload, std::span<const std::uint8_t> secret) {
  std::string signing_input =
      core::base64url_encode(std::string_view(R"({"alg":"HS256","typ":"JWT"})")) + "." +
      core::base64url_encode(payload.dump());
  auto signature = hmac_sha256(secret, signing_input);
  return signing_input + "." + core::base64url_encode(signature);
}

}  // namespace orvel::gateway
