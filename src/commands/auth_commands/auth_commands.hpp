#pragma once
// The seven sign-in commands: the browser sign-in, its status, sign-out, and the hosted-account
// session store. The bodies are plain functions over the sign-in state; the command wrappers
// (registration.cpp) extract their arguments and encode their answers.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "auth/mod.hpp"
#include "auth/token_store.hpp"
#include "base/expected.hpp"

namespace orvel::auth_commands {

// Sends one event; a failure to emit is the emitter's to swallow.
using EmitEvent = std::function<void(std::string_view event, const std::string& payload_json)>;

struct LoginRequest {
  std::string request_id;  // a version-4 UUID
  std::int64_t expires_at = 0;
};

struct AuthStatus {
  std::string state;  // "signedOut", "authenticating", "authenticated" or "expired"
  std::optional<auth::PublicAccount> account;
};

template <class T>
using SignInResult = orvel::expected<T, auth::SignInError>;

SignInResult<LoginRequest> begin_microsoft_login(auth::SignInState& state, const EmitEvent& emit);
SignInResult<auth::PublicAccount> complete_microsoft_login(auth::SignInState& state,
                                                           const EmitEvent& emit,
                                                           std::string_view request_id);
SignInResult<AuthStatus> get_auth_status(const auth::SignInState& state);
SignInResult<void> sign_out(auth::SignInState& state, const EmitEvent& emit);

// The preview-session commands take the own data root that the caller check yielded, or none
// when the caller was refused. Every failure reads "The secure Orvel session store is
// unavailable.".
orvel::expected<std::optional<std::string>, std::string> load_preview_session(
    const auth::SignInState& state, const std::optional<std::filesystem::path>& caller_data_root);
orvel::expected<void, std::string> save_preview_session(
    const auth::SignInState& state, const std::optional<std::filesystem::path>& caller_data_root,
    std::string_view session);
orvel::expected<void, std::string> clear_preview_session(
    const auth::SignInState& state, const std::optional<std::filesystem::path>& caller_data_root);

#ifdef ORVEL_TEST_HOOKS
namespace testing {
// Runs `hook` (none: nothing) in a completing sign-in right after its "still pending?" check,
// before the account is saved.
void hold_before_saving_account(std::function<void()> hook);
}  // namespace testing
#endif

// JSON forms of the answers.
std::string encode_login_request(const LoginRequest& request);  // {requestId, expiresAt}
std::string encode_auth_status(const AuthStatus& status);       // {state, account}
std::string encode_public_account(const auth::PublicAccount& account);

}  // namespace orvel::auth_commands
