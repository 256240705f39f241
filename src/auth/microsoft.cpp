/*
 * Builds the requests of an OAuth code sign-in with PKCE and turns the token endpoint's answers
 * into tokens or an error kind. A sign-in first makes a verifier and a state, puts the challenge
 * and the state into the authorize address, and later exchanges the returned code together with
 * the verifier. Both grants post through post_token_form() and share
 * read_microsoft_token_answer(), which is told the grant because the error kinds differ. Nothing
 * is kept between calls, so the caller must hold on to the verifier, state and redirect address.
 */
#include "auth/microsoft.hpp"

#include "auth/service_json.hpp"
#include "core/crypto/base64.hpp"
#include "core/crypto/hash.hpp"
#include "core/crypto/random.hpp"

namespace orvel::auth {

AuthResult<Pkce> make_pkce() {
  auto bytes = core::random_bytes(32);
  if (!bytes) return fail(AuthErrorKind::internal);
  Pkce pkce;
  // 32 bytes are 256 bits; at 6 bits a character that takes 43 characters without padding, the
  // shortest verifier PKCE allows, so fewer bytes would not do.
  pkce.verifier = core::base64url_encode(*bytes);
  pkce.challenge = pkce_challenge(pkce.verifier);
  return pkce;
}

std::string pkce_challenge(std::string_view verifier) {
  // Hashes the encoded text rather than the 32 raw bytes, because the server repeats this over the
  // code_verifier it receives.
  return core::base64url_encode(core::digest(core::HashAlgorithm::sha256, verifier));
}

AuthResult<std::string> make_oauth_state() {
  auto bytes = core::random_bytes(32);
  if (!bytes) return fail(AuthErrorKind::internal);
  return core::base64url_encode(*bytes);
}

std::string microsoft_authorize_url(const SignInConfig& config, std::string_view client_id,
                                    std::string_view redirect_uri, std::string_view state,
                                    std::string_view code_challenge) {
  // The "query" response mode returns the code in the address of a GET, the one method
  // CallbackListener accepts. The redirect_uri must be repeated unchanged in the code exchange.
  const std::vector<std::pair<std::string, std::string>> query{
      {"client_id", std::string(client_id)},
      {"response_type", "code"},
      {"redirect_uri", std::string(redirect_uri)},
      {"response_mode", "query"},
      {"scope", std::string(kMicrosoftScope)},
      {"state", std::string(state)},
      {"code_challenge", std::string(code_challenge)},
      {"code_challenge_method", "S256"},
      {"prompt", "select_account"},
  };
  // The configured address must not hold a query of its own, since the "?" is added
  // unconditionally.
  return config.endpoints.authorize + "?" + core::form_urlencode(query);
}

AuthResult<MicrosoftTokens> read_microsoft_token_answer(const core::HttpResponse& answer,
                                                        TokenGrant grant,
                                                        std::string_view previous_refresh_token) {
  const AuthErrorKind unusable = grant == TokenGrant::refresh
                                     ? AuthErrorKind::token_refresh_failed
                                     : AuthErrorKind::microsoft_authentication_failed;
  // Parsed before the status is checked, because a refused refresh names its reason in the body;
  // an error body that cannot be read falls through to the general error.
  auto document = parse_service_json(answer.body);
  if (!answer.ok()) {
    if (grant == TokenGrant::refresh && document &&
        json_text(*document, "error").value_or("") == "invalid_grant") {
      return fail(AuthErrorKind::session_expired);
    }
    return fail(unusable);
  }
  if (!document) return fail(unusable);
  auto access = json_text(*document, "access_token");
  auto lifetime = json_integer(*document, "expires_in");
  // The lifetime only decides whether the answer is usable; it is not returned.
  if (!access || access->empty() || !lifetime || *lifetime <= 0) return fail(unusable);
  std::string refresh;
  // Absent and unusable are kept apart: without the field the previous token stays, but a field
  // that is empty or not text fails the answer even when a previous token exists.
  if (document->contains("refresh_token")) {
    auto given = json_text(*document, "refresh_token");
    if (!given) return fail(unusable);
    refresh = std::move(*given);
  } else {
    refresh = std::string(previous_refresh_token);
  }
  if (refresh.empty()) return fail(unusable);
  return MicrosoftTokens{std::move(*access), std::move(refresh)};
}

AuthErrorKind token_request_error_kind(const core::HttpError& error) {
  switch (error.kind) {
    case core::HttpErrorKind::resolve_failed:
    case core::HttpErrorKind::connect_failed:
    case core::HttpErrorKind::timed_out:
      return AuthErrorKind::offline;
    // Also takes the invalid_url error that post_token_form() makes from a bad endpoint setting,
    // so that does not show up as being offline.
    default:
      return AuthErrorKind::microsoft_authentication_failed;
  }
}

orvel::expected<core::HttpResponse, core::HttpError> post_token_form(
    const SignInConfig& config, const std::vector<std::pair<std::string, std::string>>& fields) {
  auto url = core::Url::parse(config.endpoints.token);
  if (!url)
    return orvel::make_unexpected(
        core::HttpError{core::HttpErrorKind::invalid_url, url.error().reason});
  return config.http->post(*url, core::form_urlencode(fields), std::string(core::form_content_type),
                           {{"Accept", "application/json"}});
}

AuthResult<MicrosoftTokens> exchange_authorization_code(const SignInConfig& config,
                                                        std::string_view client_id,
                                                        std::string_view code,
                                                        std::string_view redirect_uri,
                                                        std::string_view code_verifier) {
  auto answer = post_token_form(config, {{"client_id", std::string(client_id)},
                                         {"grant_type", "authorization_code"},
                                         {"code", std::string(code)},
                                         {"redirect_uri", std::string(redirect_uri)},
                                         {"code_verifier", std::string(code_verifier)},
                                         {"scope", std::string(kMicrosoftScope)}});
  if (!answer) return fail(token_request_error_kind(answer.error()));
  // There is no previous token in this grant, so an answer without a refresh token fails.
  return read_microsoft_token_answer(*answer, TokenGrant::authorization_code, {});
}

AuthResult<MicrosoftTokens> refresh_microsoft_tokens(const SignInConfig& config,
                                                     std::string_view client_id,
                                                     std::string_view refresh_token) {
  auto answer = post_token_form(config, {{"client_id", std::string(client_id)},
                                         {"grant_type", "refresh_token"},
                                         {"refresh_token", std::string(refresh_token)},
                                         {"scope", std::string(kMicrosoftScope)}});
  if (!answer) return fail(token_request_error_kind(answer.error()));
  return read_microsoft_token_answer(*answer, TokenGrant::refresh, refresh_token);
}

}  // namespace orvel::auth
