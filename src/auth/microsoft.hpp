#pragma once
// The Microsoft identity platform: PKCE, the authorize address, and the token endpoint's two
// grants (the browser's authorization code, and the refresh before a launch).
#include <string>
#include <string_view>

#include "auth/mod.hpp"
#include "core/http/http_client.hpp"

namespace orvel::auth {

inline constexpr std::string_view kMicrosoftScope = "XboxLive.signin XboxLive.offline_access";

struct Pkce {
  std::string verifier;   // 43 characters of base64url over 32 random bytes
  std::string challenge;  // base64url(SHA-256(verifier)), for the S256 method
};
AuthResult<Pkce> make_pkce();
std::string pkce_challenge(std::string_view verifier);

// A random text for the "state" parameter (32 random bytes, base64url).
AuthResult<std::string> make_oauth_state();

// The authorize page address with the code flow, PKCE (S256), the state and the account chooser.
std::string microsoft_authorize_url(const SignInConfig& config, std::string_view client_id,
                                    std::string_view redirect_uri, std::string_view state,
                                    std::string_view code_challenge);

enum class TokenGrant { authorization_code, refresh };

struct MicrosoftTokens {
  std::string access_token;
  std::string refresh_token;  // the refresh token to keep
};

// Reads an answer of the token endpoint. For the refresh grant an "invalid_grant" error gives
// session_expired and any other unusable answer token_refresh_failed; for the code grant every
// unusable answer is microsoft_authentication_failed. An answer without a refresh token keeps
// `previous_refresh_token`; an empty access token, an empty refresh token to keep or a lifetime
// that is not positive makes the answer unusable.
AuthResult<MicrosoftTokens> read_microsoft_token_answer(const core::HttpResponse& answer,
                                                        TokenGrant grant,
                                                        std::string_view previous_refresh_token);

// offline when the connection failed or timed out, else microsoft_authentication_failed.
AuthErrorKind token_request_error_kind(const core::HttpError& error);

// POSTs the form to the token endpoint with the sign-in client.
orvel::expected<core::HttpResponse, core::HttpError> post_token_form(
    const SignInConfig& config, const std::vector<std::pair<std::string, std::string>>& fields);

// The code grant of the browser sign-in.
AuthResult<MicrosoftTokens> exchange_authorization_code(const SignInConfig& config,
                                                        std::string_view client_id,
                                                        std::string_view code,
                                                        std::string_view redirect_uri,
                                                        std::string_view code_verifier);

// The refresh grant: client_id, grant_type, refresh_token, scope, in that order.
AuthResult<MicrosoftTokens> refresh_microsoft_tokens(const SignInConfig& config,
                                                     std::string_view client_id,
                                                     std::string_view refresh_token);

}  // namespace orvel::auth
