/*
 * Trades a Microsoft access token for an Xbox Live user token, and that user token for an XSTS
 * token. Both exchanges build a JSON body, send it through post_json and read a successful answer
 * with read_token_answer, so they agree on what a usable answer is. The caller carries the token
 * from the first exchange into the second, as no state is kept here between them. A request that
 * brings no answer ends as offline; an answer that cannot be used ends as the error of its own
 * exchange.
 */
#include "auth/xbox.hpp"

#include <array>

#include <nlohmann/json.hpp>

#include "auth/service_json.hpp"
#include "core/json/json_writer.hpp"

namespace orvel::auth {
namespace {

// Held as 64-bit unsigned because the values lie above 2147483647 and do not fit a signed 32-bit
// integer.
constexpr std::array<std::uint64_t, 3> kRestrictedCodes{2148916236u, 2148916237u, 2148916238u};

orvel::expected<core::HttpResponse, core::HttpError> post_json(const SignInConfig& config,
                                                               const std::string& endpoint,
                                                               const nlohmann::ordered_json& body) {
  // An endpoint that does not parse comes back as an HttpError like a transport failure, so both
  // callers report it as offline.
  auto url = core::Url::parse(endpoint);
  if (!url) {
    return orvel::make_unexpected(
        core::HttpError{core::HttpErrorKind::invalid_url, url.error().reason});
  }
  return config.http->post(*url, core::dump_json_compact(body), "application/json",
                           {{"Accept", "application/json"}, {"x-xbl-contract-version", "1"}});
}

// {"Token": ..., "DisplayClaims": {"xui": [{"uhs": ...}]}}, both non-empty.
std::optional<std::pair<std::string, std::string>> read_token_answer(
    const core::HttpResponse& answer) {
  if (!answer.ok()) return std::nullopt;
  auto document = parse_service_json(answer.body);
  if (!document) return std::nullopt;
  auto token = json_text(*document, "Token");
  const auto* claims = json_object(*document, "DisplayClaims");
  const auto* xui = claims ? json_array(*claims, "xui") : nullptr;
  // The emptiness test on xui has to come before front() below, which is undefined on an empty
  // array.
  if (!token || token->empty() || !xui || xui->empty()) return std::nullopt;
  auto hash = json_text(xui->front(), "uhs");
  if (!hash || hash->empty()) return std::nullopt;
  return std::make_pair(std::move(*token), std::move(*hash));
}

}  // namespace

std::span<const std::uint64_t> restricted_xsts_codes() {
  return kRestrictedCodes;
}

AuthResult<XboxUserToken> authenticate_xbox_user(const SignInConfig& config,
                                                 std::string_view microsoft_access_token) {
  nlohmann::ordered_json body;
  body["Properties"]["AuthMethod"] = "RPS";
  body["Properties"]["SiteName"] = "user.auth.xboxlive.com";
  // The access token goes in behind the prefix "d=", so "abc" is sent as "d=abc".
  body["Properties"]["RpsTicket"] = "d=" + std::string(microsoft_access_token);
  body["RelyingParty"] = "http://auth.xboxlive.com";
  body["TokenType"] = "JWT";
  auto answer = post_json(config, config.endpoints.xbox_user, body);
  if (!answer) return fail(AuthErrorKind::offline);
  auto token = read_token_answer(*answer);
  if (!token) return fail(AuthErrorKind::xbox_authentication_failed);
  return XboxUserToken{std::move(token->first), std::move(token->second)};
}

AuthResult<XstsToken> authorize_xsts(const SignInConfig& config, std::string_view user_token) {
  nlohmann::ordered_json body;
  body["Properties"]["SandboxId"] = "RETAIL";
  body["Properties"]["UserTokens"] = nlohmann::ordered_json::array({std::string(user_token)});
  body["RelyingParty"] = "rp://api.minecraftservices.com/";
  body["TokenType"] = "JWT";
  auto answer = post_json(config, config.endpoints.xsts, body);
  if (!answer) return fail(AuthErrorKind::offline);
  // A refusal is read for its reason first: a body of {"XErr": 2148916238} gives
  // account_restricted, while an unreadable body, another code or no code falls through to
  // xsts_authentication_failed.
  if (!answer->ok()) {
    if (auto document = parse_service_json(answer->body)) {
      // A body that is not an object takes end() here, so the next test skips it. A code sent as a
      // string or a negative number is skipped there too.
      const auto it = document->is_object() ? document->find("XErr") : document->end();
      if (it != document->end() && it->is_number_unsigned()) {
        const auto code = it->get<std::uint64_t>();
        for (const auto restricted : kRestrictedCodes) {
          if (code == restricted) return fail(AuthErrorKind::account_restricted);
        }
      }
    }
    return fail(AuthErrorKind::xsts_authentication_failed);
  }
  auto token = read_token_answer(*answer);
  if (!token) return fail(AuthErrorKind::xsts_authentication_failed);
  return XstsToken{std::move(token->first), std::move(token->second)};
}

}  // namespace orvel::auth
