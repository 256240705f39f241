// The token reader accepts only what the gateway signs, and says why it refuses the rest.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/crypto/base64.hpp"
#include "token.hpp"

namespace {

using orvel::gateway::read_token;
using orvel::gateway::sign_token;
using orvel::gateway::TokenError;
using Json = nlohmann::json;

const std::vector<std::uint8_t> secret(40, 0x5a);
const std::vector<std::uint8_t> other_secret(40, 0x33);
// The time is passed to read_token as an argument, so expiry is tested to the second without the
// system clock.
constexpr std::int64_t now = 1'800'000'000;

// Claims that pass every check; the refusal cases each alter one of them, so a failure points to
// that claim alone.
Json user_claims() {
  return Json{{"sub", "0b8f3a52-3c1e-4d7a-9a51-5a0d3f0e9c11"},
              {"session_id", "5d2f7c1e-8a4b-4c3d-b2e1-0f9a8b7c6d5e"},
              {"role", "authenticated"},
              {"exp", now + 60}};
}

std::string with_header(const std::string& header_json, const Json& payload,
                        const std::vector<std::uint8_t>& key) {
  // Re-signs a token under another header, as an attacker holding the key would.
  std::string signed_token = sign_token(payload, key);
  // The rest starts at the first dot and keeps payload and signature as they were. Only the header
  // part is exchanged, so the signature still belongs to the header that sign_token wrote.
  auto rest = signed_token.substr(signed_token.find('.'));
  return orvel::core::base64url_encode(header_json) + rest;
}

TEST(GatewayToken, SignedUserTokenReadsBackWithItsIds) {
  auto claims = read_token(sign_token(user_claims(), secret), secret, now);
  ASSERT_TRUE(claims);
  EXPECT_EQ(claims->role, "authenticated");
  EXPECT_EQ(claims->user_id, "0b8f3a52-3c1e-4d7a-9a51-5a0d3f0e9c11");
  EXPECT_EQ(claims->session_id, "5d2f7c1e-8a4b-4c3d-b2e1-0f9a8b7c6d5e");
}

TEST(GatewayToken, RefusalsNameTheirReason) {
  Json expired = user_claims();
  // A token is valid only while now is less than exp, so being equal already counts as expired.
  expired["exp"] = now;
  Json service = user_claims();
  // The signature is correct here, and the role alone makes the reader refuse the token.
  service["role"] = "service_role";
  Json no_session = user_claims();
  no_session.erase("session_id");
  Json text_exp = user_claims();
  text_exp["exp"] = std::to_string(now + 60);
  Json bad_sub = user_claims();
  bad_sub["sub"] = "'; DROP TABLE auth.users; --";
  std::string good = sign_token(user_claims(), secret);
  // The final dot leaves an empty third part, so the token has three parts and gets as far as the
  // algorithm check.
  std::string none_alg = orvel::core::base64url_encode(std::string(R"({"alg":"none"})")) + "." +
                         orvel::core::base64url_encode(user_claims().dump()) + ".";

  struct Case {
    const char* what;
    std::string token;
    TokenError error;
  };
  // The expected errors also fix the order of the checks. A changed header gives bad_algorithm
  // although its signature no longer fits either, so the algorithm is judged before the signature.
  // In the "payload changed" case the new claims would be acceptable by themselves, with a known
  // role and a later exp, so only the signature can stop them. Wrong part counts, padding and
  // oversize fail as malformed.
  std::vector<Case> cases{
      {"another secret", sign_token(user_claims(), other_secret), TokenError::bad_signature},
      {"alg none, empty signature", none_alg, TokenError::bad_algorithm},
      {"alg none, kept signature", with_header(R"({"alg":"none"})", user_claims(), secret),
       TokenError::bad_algorithm},
      {"HS512 header", with_header(R"({"alg":"HS512"})", user_claims(), secret),
       TokenError::bad_algorithm},
      {"expired at this second", sign_token(expired, secret), TokenError::expired},
      {"service role", sign_token(service, secret), TokenError::bad_claims},
      {"user without session", sign_token(no_session, secret), TokenError::bad_claims},
      {"exp as text", sign_token(text_exp, secret), TokenError::bad_claims},
      {"sub not a uuid", sign_token(bad_sub, secret), TokenError::bad_claims},
      {"two parts", good.substr(0, good.rfind('.')), TokenError::malformed},
      {"four parts", good + ".x", TokenError::malformed},
      {"padded signature", good + "=", TokenError::malformed},
      {"payload changed",
       good.substr(0, good.find('.') + 1) +
           orvel::core::base64url_encode(std::string(R"({"role":"anon","exp":1900000000})")) +
           good.substr(good.rfind('.')),
       TokenError::bad_signature},
      {"oversize", std::string(9000, 'a'), TokenError::malformed},
      {"empty", "", TokenError::malformed},
  };
  for (const auto& c : cases) {
    auto read = read_token(c.token, secret, now);
    ASSERT_FALSE(read) << c.what;
    EXPECT_EQ(read.error(), c.error) << c.what;
  }
}

TEST(GatewayToken, AnonTokenNeedsNoIds) {
  // The anon role carries no user or session, so the ids stay empty; an exp one second ahead is
  // still accepted.
  auto claims =
      read_token(sign_token(Json{{"role", "anon"}, {"exp", now + 1}}, secret), secret, now);
  ASSERT_TRUE(claims);
  EXPECT_EQ(claims->role, "anon");
  EXPECT_TRUE(claims->user_id.empty());
}

}  // namespace
