#pragma once
// Xbox Live user authentication and XSTS authorization for the Minecraft services.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "auth/mod.hpp"

namespace orvel::auth {

struct XboxUserToken {
  std::string token;
  std::string user_hash;
};

struct XstsToken {
  std::string token;
  std::string user_hash;
};

// XSTS error codes ("XErr") of accounts that may not use Xbox services: adult verification
// needed (South Korea, two codes) and a child account outside a family.
std::span<const std::uint64_t> restricted_xsts_codes();

// xbox_authentication_failed, or offline when no answer came.
AuthResult<XboxUserToken> authenticate_xbox_user(const SignInConfig& config,
                                                 std::string_view microsoft_access_token);
// account_restricted for the restricted-account codes, xsts_authentication_failed otherwise, or
// offline when no answer came.
AuthResult<XstsToken> authorize_xsts(const SignInConfig& config, std::string_view user_token);

}  // namespace orvel::auth
