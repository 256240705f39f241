#pragma once
// The protected stores of the own data root: the account store ".account-session.bin" and the
// hosted-account session "verified-session.bin". Both hold their bytes protected for the current
// user (dpapi_transform) and are replaced atomically.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "auth/mod.hpp"
#include "base/expected.hpp"

namespace orvel::auth {

struct PublicAccount {
  std::string id;
  std::string username;
  bool owns_java = false;
  std::string session_state = "active";  // "active" or "expired"
  std::optional<std::string> skin_path;
};

struct StoredAccount {
  PublicAccount account;
  std::string microsoft_refresh_token;
  std::string minecraft_access_token;
  std::int64_t minecraft_expires_at = 0;
  std::int64_t updated_at = 0;
};

struct StoredAccounts {
  std::vector<StoredAccount> accounts;
  std::optional<std::string> active_account_id;
};

// The first account whose id equals activeAccountId byte for byte; none when there is none.
const StoredAccount* active_account(const StoredAccounts& store);

// {id, username, ownsJava, sessionState, skinPath}
nlohmann::ordered_json public_account_json(const PublicAccount& account);
nlohmann::ordered_json stored_accounts_json(const StoredAccounts& store);
// Strict reading of the stored document; none when it is not a valid store.
std::optional<StoredAccounts> read_stored_accounts(std::string_view json_text);

// A missing store reads as empty; anything unreadable is secure_storage_failed.
AuthResult<StoredAccounts> load_account_store(const SignInConfig& config);
// Replaces the account with the same id (or appends it), makes it the active one and writes the
// store back; secure_storage_failed when that cannot be done.
AuthResult<void> save_account(const SignInConfig& config, StoredAccount account);
// Replaces the stored account with the same id, but only while one is stored (the active account
// stays as it was): work that began before a sign-out, such as a token refresh, must not write
// the account back after it. True when it was written.
AuthResult<bool> update_stored_account(const SignInConfig& config, StoredAccount account);
// Removes the store and the temporaries of saves that never finished; a missing store counts as
// removed.
AuthResult<void> delete_account_store(const SignInConfig& config);

// The temporary sibling a save of the account store writes before its rename.
inline constexpr std::string_view kAccountStoreTemporaryPattern = ".account-session-{}.tmp";
// Removes the account store's temporaries left in `data_root`; answers how many.
std::size_t remove_stale_store_temporaries(const std::filesystem::path& data_root);

// True for "verified-session.{process id}.new" whose process is gone (or is this one, which
// holds none open outside a save): the preview session's temporary left by a killed save.
bool is_preview_session_temporary_name(std::string_view name);

// Deletes a cached skin, but only a file directly inside the skins folder: the stored path comes
// from a file on disk and so is outside input. True when a file was removed.
bool delete_cached_skin(const SignInConfig& config, const std::filesystem::path& skin_path);

// The own data root as a plain folder, created when missing; false when it is anything else.
bool ensure_data_root(const std::filesystem::path& data_root);

// ---- the hosted-account session ("verified-session.bin") ----

inline constexpr std::string_view kPreviewSessionFileName = "verified-session.bin";
inline constexpr std::size_t kMaxStoredPreviewSession = 65'536;
inline constexpr std::size_t kMaxPreviewSession = 32'768;

// The stored text, or none when no file is there. Failures read
// "The secure Orvel session store is unavailable.".
orvel::expected<std::optional<std::string>, std::string> load_preview_session_file(
    const std::filesystem::path& data_root, std::string_view entropy);
orvel::expected<void, std::string> save_preview_session_file(const std::filesystem::path& data_root,
                                                             std::string_view session,
                                                             std::string_view entropy);
// Also removes the temporaries that killed saves left (see is_preview_session_temporary_name).
orvel::expected<void, std::string> clear_preview_session_file(
    const std::filesystem::path& data_root);

}  // namespace orvel::auth
