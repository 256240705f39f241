#pragma once
// Account sign-in: the failure kinds and their sentences, the sign-in configuration (endpoints,
// client identifier, HTTP client, files) and the managed sign-in state with the pending browser
// sign-in.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "core/http/http_client.hpp"

namespace orvel::auth {

enum class AuthErrorKind {
  configuration,
  login_cancelled,
  callback_timeout,
  invalid_oauth_state,
  microsoft_authentication_failed,
  xbox_authentication_failed,
  xsts_authentication_failed,
  minecraft_authentication_failed,
  account_restricted,
  minecraft_not_owned,
  minecraft_profile_unavailable,
  session_expired,
  token_refresh_failed,
  offline,
  skin_download_failed,
  secure_storage_failed,
  callback_listener_failed,
  internal,
};

// The snake_case code ("login_cancelled") and the sentence the interface shows.
std::string_view auth_error_code(AuthErrorKind kind);
std::string_view auth_error_message(AuthErrorKind kind);

template <class T>
using AuthResult = orvel::expected<T, AuthErrorKind>;

inline orvel::unexpected<AuthErrorKind> fail(AuthErrorKind kind) {
  return orvel::make_unexpected(kind);
}

// The rejection value of the sign-in commands and the payload of "auth://failed".
struct SignInError {
  std::string code;
  std::string message;
  bool operator==(const SignInError&) const = default;
};
SignInError sign_in_error(AuthErrorKind kind);
// {"code": ..., "message": ...}
std::string encode_sign_in_error(const SignInError& error);

// ---- events ----
inline constexpr std::string_view kBrowserOpenedEvent = "auth://browser-opened";
inline constexpr std::string_view kCallbackReceivedEvent = "auth://callback-received";
inline constexpr std::string_view kXboxAuthenticatingEvent = "auth://xbox-authenticating";
inline constexpr std::string_view kMinecraftAuthenticatingEvent = "auth://minecraft-authenticating";
inline constexpr std::string_view kProfileLoadingEvent = "auth://profile-loading";
inline constexpr std::string_view kSkinWarningEvent = "auth://skin-warning";
inline constexpr std::string_view kAuthenticatedEvent = "auth://authenticated";
inline constexpr std::string_view kSignedOutEvent = "auth://signed-out";
inline constexpr std::string_view kFailedEvent = "auth://failed";

// `AuthStagePayload` {stage} of a stage event: the event's name after "auth://".
std::string encode_auth_stage(std::string_view event);

// ---- configuration ----

// The services' public endpoints; tests keep these and reroute the hosts.
struct SignInEndpoints {
  std::string authorize = "https://login.microsoftonline.com/consumers/oauth2/v2.0/authorize";
  std::string token = "https://login.microsoftonline.com/consumers/oauth2/v2.0/token";
  std::string xbox_user = "https://user.auth.xboxlive.com/user/authenticate";
  std::string xsts = "https://xsts.auth.xboxlive.com/xsts/authorize";
  std::string minecraft_login = "https://api.minecraftservices.com/authentication/login_with_xbox";
  std::string entitlements = "https://api.minecraftservices.com/entitlements/mcstore";
  std::string profile = "https://api.minecraftservices.com/minecraft/profile";
  // The only host skins are fetched from (always over https).
  std::string skin_host = "textures.minecraft.net";
};

inline constexpr std::string_view kClientIdVariable = "VITE_MICROSOFT_CLIENT_ID";
inline constexpr std::string_view kAccountStoreFileName = ".account-session.bin";
inline constexpr std::string_view kSkinsFolderName = "skins";
// The optional-entropy texts of the two protected stores. Not secrets: they only keep one store's
// bytes from being accepted as the other's.
inline constexpr std::string_view kAccountStoreEntropy = "dev.orvel.design-preview.account-v1";
inline constexpr std::string_view kPreviewSessionEntropy = "dev.orvel.design-preview.session-v1";

struct SignInConfig {
  std::filesystem::path data_root;           // the own data root
  std::filesystem::path account_store_file;  // data_root / ".account-session.bin"
  std::filesystem::path skins_folder;        // data_root / "skins"
  std::optional<std::string> client_id;      // none: sign-in is not configured
  std::shared_ptr<const core::HttpClient> http;
  SignInEndpoints endpoints;
  std::string account_store_entropy = std::string(kAccountStoreEntropy);
  std::string preview_session_entropy = std::string(kPreviewSessionEntropy);
  // How long a browser sign-in waits for its callback.
  std::chrono::seconds login_timeout{300};
};

// The client identifier as text, empty when none is configured (for the game's "${clientid}").
std::string client_identifier_text(const SignInConfig& config);

// The trimmed value of VITE_MICROSOFT_CLIENT_ID; none when unset or blank.
std::optional<std::string> client_id_from_environment();

// The sign-in HTTP client: https only, no redirects, 20 s per request, answers capped.
orvel::expected<core::HttpClient, core::HttpError> make_sign_in_http_client();

// The configuration for the own data root, with the client identifier from the environment.
AuthResult<SignInConfig> make_sign_in_config(const std::filesystem::path& data_root);

// ---- state ----

class CallbackListener;

// A browser sign-in between begin_microsoft_login and its completion.
struct PendingSignIn {
  std::string request_id;
  std::string state;
  std::string code_verifier;
  std::string redirect_uri;
  std::int64_t expires_at = 0;
  std::shared_ptr<CallbackListener> listener;
};

// The application's managed sign-in state.
class SignInState {
 public:
  explicit SignInState(SignInConfig config) : config_(std::move(config)) {}

  const SignInConfig& config() const { return config_; }

  std::shared_ptr<PendingSignIn> pending() const;
  // Installs `next` (none: nothing pending) and abandons whatever was pending before: its listener
  // stops and a completion waiting on it ends.
  void replace_pending(std::shared_ptr<PendingSignIn> next);
  // Clears the pending sign-in only when it is still `which`; true when it was.
  bool finish_pending(const PendingSignIn* which);

  // Held across a step that a sign-out must not split: a completing sign-in's "still pending?"
  // check, its save and its announcement, and the whole sign-out.
  std::unique_lock<std::mutex> lock_sign_out_step() const;

 private:
  SignInConfig config_;
  mutable std::mutex sign_out_step_mutex_;
  mutable std::mutex pending_mutex_;
  std::shared_ptr<PendingSignIn> pending_;
};

// The current time in whole Unix seconds: 0 before 1970, at most the largest signed 64-bit value.
std::int64_t unix_now_secs();
// a + b, staying at the largest signed 64-bit value on overflow (b >= 0).
std::int64_t saturating_add(std::int64_t a, std::int64_t b);

}  // namespace orvel::auth
