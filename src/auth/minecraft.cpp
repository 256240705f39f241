/*
 * Carries a sign-in from the Xbox tokens to a Minecraft account: login, ownership check, profile
 * and the skin picture. The token from login_minecraft_with_xbox() serves as the bearer token of
 * the ownership and profile calls, and the profile supplies an id and a skin address in the form
 * cache_active_skin() takes. In the three service calls a failed request becomes offline, while an
 * answer that cannot be used gets another error kind. Skin failures have a kind of their own, so a
 * caller can tell them from a failed sign-in.
 */
#include "auth/minecraft.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "auth/service_json.hpp"
#include "core/files/files.hpp"
#include "core/json/json_writer.hpp"

namespace orvel::auth {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";

orvel::expected<core::HttpResponse, core::HttpError> get_with_token(const std::string& endpoint,
                                                                    const SignInConfig& config,
                                                                    std::string_view token) {
  auto url = core::Url::parse(endpoint);
  if (!url) {
    return orvel::make_unexpected(
        core::HttpError{core::HttpErrorKind::invalid_url, url.error().reason});
  }
  return config.http->get(
      *url, {{"Authorization", "Bearer " + std::string(token)}, {"Accept", "application/json"}});
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

bool is_profile_id(std::string_view id) {
  // Exactly 32 hex digits, so the dashed 36-character form fails. cache_active_skin() relies on
  // this to keep separators and dots out of its file name.
  return id.size() == 32 && std::all_of(id.begin(), id.end(), is_hex);
}

AuthResult<MinecraftToken> login_minecraft_with_xbox(const SignInConfig& config,
                                                     std::string_view user_hash,
                                                     std::string_view xsts_token,
                                                     std::int64_t now) {
  auto url = core::Url::parse(config.endpoints.minecraft_login);
  if (!url) return fail(AuthErrorKind::minecraft_authentication_failed);
  nlohmann::ordered_json body;
  body["identityToken"] = "XBL3.0 x=" + std::string(user_hash) + ";" + std::string(xsts_token);
  auto answer = config.http->post(*url, core::dump_json_compact(body), "application/json",
                                  {{"Accept", "application/json"}});
  if (!answer) return fail(AuthErrorKind::offline);
  if (!answer->ok()) return fail(AuthErrorKind::minecraft_authentication_failed);
  auto document = parse_service_json(answer->body);
  if (!document) return fail(AuthErrorKind::minecraft_authentication_failed);
  auto token = json_text(*document, "access_token");
  auto lifetime = json_integer(*document, "expires_in");
  if (!token || token->empty() || !lifetime || *lifetime <= 0) {
    return fail(AuthErrorKind::minecraft_authentication_failed);
  }
  // The service gives a duration and the result holds a point in time, so now must count in the
  // same unit, seconds: 1,000 plus 86,400 gives 87,400.
  return MinecraftToken{std::move(*token), saturating_add(now, *lifetime)};
}

AuthResult<void> check_java_ownership(const SignInConfig& config,
                                      std::string_view minecraft_access_token) {
  auto answer = get_with_token(config.endpoints.entitlements, config, minecraft_access_token);
  if (!answer) return fail(AuthErrorKind::offline);
  if (!answer->ok()) return fail(AuthErrorKind::minecraft_authentication_failed);
  auto document = parse_service_json(answer->body);
  // items points into document, which therefore has to outlive the loop. An unreadable answer
  // leaves it null and fails the authentication, so only a readable list, even an empty one, can
  // lead to minecraft_not_owned.
  const auto* items = document ? json_array(*document, "items") : nullptr;
  if (!items) return fail(AuthErrorKind::minecraft_authentication_failed);
  for (const auto& item : *items) {
    const auto name = json_text(item, "name");
    if (name && (*name == "game_minecraft" || *name == "product_minecraft")) return {};
  }
  return fail(AuthErrorKind::minecraft_not_owned);
}

AuthResult<MinecraftProfile> fetch_minecraft_profile(const SignInConfig& config,
                                                     std::string_view minecraft_access_token) {
  auto answer = get_with_token(config.endpoints.profile, config, minecraft_access_token);
  if (!answer) return fail(AuthErrorKind::offline);
  if (!answer->ok()) return fail(AuthErrorKind::minecraft_profile_unavailable);
  auto document = parse_service_json(answer->body);
  if (!document) return fail(AuthErrorKind::minecraft_profile_unavailable);
  auto id = json_text(*document, "id");
  auto name = json_text(*document, "name");
  if (!id || !is_profile_id(*id) || !name || name->empty()) {
    return fail(AuthErrorKind::minecraft_profile_unavailable);
  }
  MinecraftProfile profile{std::move(*id), std::move(*name), std::nullopt};
  if (const auto* skins = json_array(*document, "skins")) {
    for (const auto& skin : *skins) {
      // A skin without a state text counts as not active, and an active one without an address is
      // passed over for the next. If none fits, skin_url stays unset and the profile is still
      // returned.
      if (json_text(skin, "state").value_or("") != "ACTIVE") continue;
      if (auto url = json_text(skin, "url"); url && !url->empty()) {
        profile.skin_url = std::move(*url);
        break;
      }
    }
  }
  return profile;
}

AuthResult<fs::path> cache_active_skin(const SignInConfig& config, const fs::path& skins_folder,
                                       std::string_view account_id, std::string_view skin_url) {
  // The profile names the skin, but the address still decides where we connect: only the
  // configured texture host, only https (the service hands out http addresses).
  if (!is_profile_id(account_id)) return fail(AuthErrorKind::skin_download_failed);
  auto given = core::Url::parse(skin_url);
  if (!given || (given->scheme() != "https" && given->scheme() != "http") ||
      given->host() != config.endpoints.skin_host || given->has_credentials() ||
      given->port().has_value()) {
    return fail(AuthErrorKind::skin_download_failed);
  }
  // Only host, path and query are carried over, so an http address is fetched over https with the
  // same path.
  auto url = core::Url::parse("https://" + given->host() + given->path_and_query());
  if (!url) return fail(AuthErrorKind::skin_download_failed);
  auto answer = config.http->get(*url, {{"Accept", "image/png"}});
  // A body shorter than the signature gives a shorter substr and simply compares unequal.
  if (!answer || !answer->ok() || answer->body.substr(0, kPngSignature.size()) != kPngSignature) {
    return fail(AuthErrorKind::skin_download_failed);
  }

  // The folder is touched only after the picture has passed, so a failed download creates nothing.
  switch (core::classify_directory(skins_folder)) {
    case core::DirectoryState::plain:
      break;
    case core::DirectoryState::missing: {
      std::error_code ec;
      fs::create_directory(skins_folder, ec);
      // create_directory() reports no error when a directory is already there, even through a
      // link, so the folder is looked at again.
      if (ec || !core::is_plain_directory(skins_folder)) {
        return fail(AuthErrorKind::skin_download_failed);
      }
      break;
    }
    case core::DirectoryState::other:
      return fail(AuthErrorKind::skin_download_failed);
  }
  std::string name(account_id);
  // Lower case gives one file per account whichever case the id came in; the unsigned char is
  // needed because tolower() is undefined for most negative values.
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const fs::path target = skins_folder / (name + ".png");
  // remove_stale_temporaries() looks for this same pattern in the skins folder, so a change here
  // needs one there too.
  if (!core::write_file_atomic(target, answer->body, ".orvel-skin-{}.tmp")) {
    return fail(AuthErrorKind::skin_download_failed);
  }
  return target;
}

}  // namespace orvel::auth
