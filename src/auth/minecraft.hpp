#pragma once
// The Minecraft services: login with the Xbox identity, the Java Edition entitlement, the player
// profile and the cached skin.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "auth/mod.hpp"

namespace orvel::auth {

struct MinecraftToken {
  std::string access_token;
  std::int64_t expires_at = 0;  // Unix seconds
};

struct MinecraftProfile {
  std::string id;                       // 32 hexadecimal digits
  std::string name;                     // not empty
  std::optional<std::string> skin_url;  // the active skin's address
};

// The token and its expiry (now plus the answer's lifetime, saturating), or
// minecraft_authentication_failed (offline when no answer came). An empty token or a lifetime
// that is not positive is a failure.
AuthResult<MinecraftToken> login_minecraft_with_xbox(const SignInConfig& config,
                                                     std::string_view user_hash,
                                                     std::string_view xsts_token, std::int64_t now);

// Nothing when the entitlements hold Java Edition, else minecraft_not_owned; a refused or
// unreadable answer is minecraft_authentication_failed, no answer offline.
AuthResult<void> check_java_ownership(const SignInConfig& config,
                                      std::string_view minecraft_access_token);

// minecraft_profile_unavailable (offline when no answer came).
AuthResult<MinecraftProfile> fetch_minecraft_profile(const SignInConfig& config,
                                                     std::string_view minecraft_access_token);

// Downloads the skin (only from the configured skin host, always over https) into
// `skins_folder`/{account id}.png and answers that path; skin_download_failed otherwise.
AuthResult<std::filesystem::path> cache_active_skin(const SignInConfig& config,
                                                    const std::filesystem::path& skins_folder,
                                                    std::string_view account_id,
                                                    std::string_view skin_url);

// 32 hexadecimal digits.
bool is_profile_id(std::string_view id);

}  // namespace orvel::auth
