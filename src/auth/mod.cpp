/*
 * Supplies what the sign-in steps share: failure kinds turned into codes, sentences and JSON, the
 * configuration with its HTTP client, the pending browser sign-in, and clock arithmetic.
 * make_sign_in_config builds the client first, then fills in the paths and the client identifier;
 * SignInState keeps such a configuration beside the pending sign-in. The pending pointer is read
 * and swapped under pending_mutex_, and listeners are cancelled once that lock is released. The
 * sign-out lock is a separate mutex for callers to hold; replace_pending and finish_pending do not
 * take it.
 */
#include "auth/mod.hpp"

#include <array>
#include <cstdlib>
#include <limits>

#include <nlohmann/json.hpp>

#include "auth/callback.hpp"
#include "core/json/json_writer.hpp"

namespace orvel::auth {
namespace {

struct KindText {
  std::string_view code;
  std::string_view message;
};

// Indexed by the enum's numeric value, so the rows must keep the order of AuthErrorKind:
// login_cancelled is 1 and finds the second row. A new kind needs its row at the same position and
// a larger array size.
constexpr std::array<KindText, 18> kKindTexts{{
    {"configuration", "Microsoft sign-in is not configured yet."},
    {"login_cancelled", "Microsoft sign-in was cancelled."},
    {"callback_timeout", "Microsoft did not return to the launcher in time. Please try again."},
    {"invalid_oauth_state", "The sign-in response could not be verified. Please try again."},
    {"microsoft_authentication_failed", "Microsoft authentication failed. Please try again."},
    {"xbox_authentication_failed", "Xbox authentication failed for this Microsoft account."},
    {"xsts_authentication_failed", "Xbox security authentication failed for this account."},
    {"minecraft_authentication_failed",
     "Minecraft Services rejected this launcher registration or account session."},
    {"account_restricted",
     "This account cannot use Xbox services because of its privacy, age, or family settings."},
    {"minecraft_not_owned", "This Microsoft account does not own Minecraft Java Edition."},
    {"minecraft_profile_unavailable",
     "Minecraft could not provide a Java profile for this account."},
    {"session_expired", "Your Microsoft session has expired. Please sign in again."},
    {"token_refresh_failed",
     "The saved Microsoft session could not be refreshed. Please sign in again."},
    {"offline", "The launcher could not reach Microsoft or Minecraft services."},
    {"skin_download_failed",
     "Your account is signed in, but the active skin could not be downloaded."},
    {"secure_storage_failed", "Windows secure account storage is unavailable."},
    {"callback_listener_failed",
     "The launcher could not start the local Microsoft sign-in callback."},
    {"internal", "An internal authentication error occurred."},
}};

const KindText& texts(AuthErrorKind kind) {
  // at() throws std::out_of_range for a number outside the table instead of reading past its end.
  return kKindTexts.at(static_cast<std::size_t>(kind));
}

}  // namespace

std::string_view auth_error_code(AuthErrorKind kind) {
  return texts(kind).code;
}
std::string_view auth_error_message(AuthErrorKind kind) {
  return texts(kind).message;
}

SignInError sign_in_error(AuthErrorKind kind) {
  return {std::string(auth_error_code(kind)), std::string(auth_error_message(kind))};
}

std::string encode_sign_in_error(const SignInError& error) {
  nlohmann::ordered_json value;
  value["code"] = error.code;
  value["message"] = error.message;
  return core::dump_json_compact(value);
}

std::string encode_auth_stage(std::string_view event) {
  constexpr std::string_view prefix = "auth://";
  if (event.substr(0, prefix.size()) == prefix) event.remove_prefix(prefix.size());
  nlohmann::ordered_json value;
  value["stage"] = std::string(event);
  return core::dump_json_compact(value);
}

std::string client_identifier_text(const SignInConfig& config) {
  return config.client_id.value_or(std::string());
}

std::optional<std::string> client_id_from_environment() {
  // getenv needs a terminating zero, which a string_view does not promise, hence the temporary
  // string.
  const char* raw = std::getenv(std::string(kClientIdVariable).c_str());
  if (!raw) return std::nullopt;
  std::string_view text(raw);
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return std::nullopt;
  const auto last = text.find_last_not_of(" \t\r\n");
  // Both ends are inclusive, so the length needs the +1: "  abc\n" has first 2 and last 4, which
  // gives three characters.
  return std::string(text.substr(first, last - first + 1));
}

orvel::expected<core::HttpClient, core::HttpError> make_sign_in_http_client() {
  core::HttpClientSettings settings;
  settings.user_agent = "OrvelLauncher/" ORVEL_VERSION " (https://orvel.dev)";
  settings.connect_timeout = std::chrono::seconds(10);
  settings.total_timeout = std::chrono::seconds(20);
  settings.https_only = true;
  settings.redirect_policy = core::never_follow_redirects();
  // Service answers are small JSON documents; a skin is a small picture.
  settings.default_cap = 1024 * 1024;
  return core::HttpClient::create(std::move(settings));
}

AuthResult<SignInConfig> make_sign_in_config(const std::filesystem::path& data_root) {
  auto client = make_sign_in_http_client();
  if (!client) return fail(AuthErrorKind::internal);
  SignInConfig config;
  config.data_root = data_root;
  config.account_store_file = data_root / kAccountStoreFileName;
  config.skins_folder = data_root / kSkinsFolderName;
  config.client_id = client_id_from_environment();
  // Copies of the configuration share this one client through the pointer.
  config.http = std::make_shared<const core::HttpClient>(std::move(*client));
  return config;
}

std::shared_ptr<PendingSignIn> SignInState::pending() const {
  std::lock_guard lock(pending_mutex_);
  return pending_;
}

void SignInState::replace_pending(std::shared_ptr<PendingSignIn> next) {
  std::shared_ptr<PendingSignIn> previous;
  {
    std::lock_guard lock(pending_mutex_);
    previous = std::exchange(pending_, std::move(next));
  }
  // Cancelled outside the lock, so a caller of pending() never waits for a listener to stop. The
  // local pointer keeps the old sign-in alive until then.
  if (previous && previous->listener) previous->listener->cancel();
}

std::unique_lock<std::mutex> SignInState::lock_sign_out_step() const {
  return std::unique_lock(sign_out_step_mutex_);
}

bool SignInState::finish_pending(const PendingSignIn* which) {
  std::shared_ptr<PendingSignIn> finished;
  {
    std::lock_guard lock(pending_mutex_);
    // Compared by identity: if a newer sign-in has replaced `which`, it stays untouched and the
    // caller learns that its own is no longer pending.
    if (pending_.get() != which) return false;
    finished = std::exchange(pending_, nullptr);
  }
  if (finished && finished->listener) finished->listener->cancel();
  return true;
}

std::int64_t unix_now_secs() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  if (seconds < 0) return 0;
  return static_cast<std::int64_t>(seconds);
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  // Tests against max - b because a + b itself could overflow, which is undefined for signed
  // integers. With a = max - 5 and b = 10, a exceeds max - 10 and the answer is max.
  if (b > 0 && a > max - b) return max;
  return a + b;
}

}  // namespace orvel::auth
