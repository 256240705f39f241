/*
 * Keeps the signed-in accounts with their tokens, and the preview session, as sealed files in the
 * data root, and deletes them and cached skins on request. An account store goes from structs to
 * JSON, through dpapi_transform and into an atomic file write; loading runs the same path
 * backwards and ends with a check of the session states. Account changes load the whole store,
 * alter one entry and write everything back under one mutex, while the load functions take no
 * lock. A missing file counts as an empty result, whereas a file that cannot be read or opened is
 * an error.
 */
#include "auth/token_store.hpp"

#include <cerrno>
#include <mutex>
#include <system_error>

#include <signal.h>
#include <unistd.h>

#include "core/files/files.hpp"
#include "core/files/temporaries.hpp"
#include "core/json/json_record.hpp"
#include "core/json/json_writer.hpp"
#include "core/text/utf8.hpp"
#include "platform/file_system.hpp"
#include "protected_store/protected_data.hpp"

namespace orvel::auth {

// Declared ahead of the field tables because the records nest: StoredAccounts holds StoredAccount
// entries, and each of those holds a PublicAccount.
core::JsonResult<void> json_read_into(core::JsonCursor& c, PublicAccount& out);
core::JsonResult<void> json_read_into(core::JsonCursor& c, StoredAccount& out);
core::JsonResult<void> json_read_into(core::JsonCursor& c, StoredAccounts& out);

namespace {

namespace fs = std::filesystem;
using core::JsonPresence;

// Far above any real store (a handful of accounts with their tokens).
constexpr std::size_t kAccountStoreCap = 4 * 1024 * 1024;

// These keys must match the ones public_account_json writes, or a saved store would no longer
// load. A new required field would also make stores written before it unreadable.
const core::JsonField<PublicAccount> kPublicAccountFields[] = {
    core::json_field<&PublicAccount::id>("id", JsonPresence::required),
    core::json_field<&PublicAccount::username>("username", JsonPresence::required),
    core::json_field<&PublicAccount::owns_java>("ownsJava", JsonPresence::required),
    core::json_field<&PublicAccount::session_state>("sessionState", JsonPresence::required),
    core::json_field<&PublicAccount::skin_path>("skinPath", JsonPresence::optional),
};

// The counterpart of the entry object built in stored_accounts_json; change the two together.
const core::JsonField<StoredAccount> kStoredAccountFields[] = {
    core::json_field<&StoredAccount::account>("account", JsonPresence::required),
    core::json_field<&StoredAccount::microsoft_refresh_token>("microsoftRefreshToken",
                                                              JsonPresence::required),
    core::json_field<&StoredAccount::minecraft_access_token>("minecraftAccessToken",
                                                             JsonPresence::required),
    core::json_field<&StoredAccount::minecraft_expires_at>("minecraftExpiresAt",
                                                           JsonPresence::required),
    core::json_field<&StoredAccount::updated_at>("updatedAt", JsonPresence::required),
};

const core::JsonField<StoredAccounts> kStoredAccountsFields[] = {
    core::json_field<&StoredAccounts::accounts>("accounts", JsonPresence::required),
    core::json_field<&StoredAccounts::active_account_id>("activeAccountId", JsonPresence::optional),
};

// One writer of the account store at a time in this process, and its removal never while a save
// has its temporary open.
std::mutex& account_store_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Saves and clears of the preview session one at a time, so a clear never takes the temporary
// of a save in flight.
std::mutex& preview_session_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Load, save and clear of the preview session answer this one text for every failure, so a caller
// cannot tell the causes apart.
orvel::unexpected<std::string> session_store_unavailable() {
  return orvel::make_unexpected(std::string(protected_store::kProtectedStoreUnavailable));
}

// Called with account_store_mutex held, as save_account and update_stored_account do. The text is
// sealed in memory before the file is written, so the tokens do not reach the disk as plain JSON
// from here.
AuthResult<void> write_store(const SignInConfig& config, const StoredAccounts& store) {
  if (!ensure_data_root(config.data_root)) return fail(AuthErrorKind::secure_storage_failed);
  // The last argument chooses the direction: true seals, false opens. Both directions need the
  // same entropy text.
  auto sealed = protected_store::dpapi_transform(
      core::dump_json_indented(stored_accounts_json(store)), config.account_store_entropy, true);
  if (!sealed) return fail(AuthErrorKind::secure_storage_failed);
  if (!core::write_file_atomic(config.account_store_file, *sealed, kAccountStoreTemporaryPattern,
                               0600)) {
    return fail(AuthErrorKind::secure_storage_failed);
  }
  return {};
}

}  // namespace

core::JsonResult<void> json_read_into(core::JsonCursor& c, PublicAccount& out) {
  return core::read_record(c, {.expecting = "struct PublicAccount", .fields = kPublicAccountFields},
                           out);
}
core::JsonResult<void> json_read_into(core::JsonCursor& c, StoredAccount& out) {
  return core::read_record(c, {.expecting = "struct StoredAccount", .fields = kStoredAccountFields},
                           out);
}
core::JsonResult<void> json_read_into(core::JsonCursor& c, StoredAccounts& out) {
  return core::read_record(
      c, {.expecting = "struct StoredAccounts", .fields = kStoredAccountsFields}, out);
}

// The result points into `store` and is lost when its accounts vector changes or the store goes
// away. An active id that matches no entry gives nullptr, just like no active id.
const StoredAccount* active_account(const StoredAccounts& store) {
  if (!store.active_account_id) return nullptr;
  for (const auto& entry : store.accounts) {
    if (entry.account.id == *store.active_account_id) return &entry;
  }
  return nullptr;
}

nlohmann::ordered_json public_account_json(const PublicAccount& account) {
  nlohmann::ordered_json value;
  value["id"] = account.id;
  value["username"] = account.username;
  value["ownsJava"] = account.owns_java;
  value["sessionState"] = account.session_state;
  // Without a skin the key is still written, with null as its value.
  value["skinPath"] = account.skin_path ? nlohmann::ordered_json(*account.skin_path) : nullptr;
  return value;
}

nlohmann::ordered_json stored_accounts_json(const StoredAccounts& store) {
  nlohmann::ordered_json accounts = nlohmann::ordered_json::array();
  for (const auto& entry : store.accounts) {
    nlohmann::ordered_json value;
    value["account"] = public_account_json(entry.account);
    value["microsoftRefreshToken"] = entry.microsoft_refresh_token;
    value["minecraftAccessToken"] = entry.minecraft_access_token;
    value["minecraftExpiresAt"] = entry.minecraft_expires_at;
    value["updatedAt"] = entry.updated_at;
    accounts.push_back(std::move(value));
  }
  nlohmann::ordered_json value;
  value["accounts"] = std::move(accounts);
  value["activeAccountId"] =
      store.active_account_id ? nlohmann::ordered_json(*store.active_account_id) : nullptr;
  return value;
}

std::optional<StoredAccounts> read_stored_accounts(std::string_view json_text) {
  auto store = core::read_json_document<StoredAccounts>(json_text);
  if (!store) return std::nullopt;
  for (const auto& entry : store->accounts) {
    const auto& state = entry.account.session_state;
    // One entry with another state rejects the whole store, not just that entry.
    if (state != "active" && state != "expired") return std::nullopt;
  }
  return std::move(*store);
}

// Takes no lock, because save_account and update_stored_account call it while holding the mutex,
// which is not recursive; locking here would deadlock them.
AuthResult<StoredAccounts> load_account_store(const SignInConfig& config) {
  auto kind = platform::entry_kind(config.account_store_file);
  if (!kind) return fail(AuthErrorKind::secure_storage_failed);
  // Only a missing file means "no accounts". If a damaged or unopenable store also came back
  // empty, the next save_account would overwrite it and drop the other accounts.
  if (*kind == platform::EntryKind::missing) return StoredAccounts{};
  auto sealed = core::read_capped_regular_file(config.account_store_file, kAccountStoreCap);
  if (!sealed) return fail(AuthErrorKind::secure_storage_failed);
  auto opened = protected_store::dpapi_transform(*sealed, config.account_store_entropy, false);
  if (!opened) return fail(AuthErrorKind::secure_storage_failed);
  auto store = read_stored_accounts(*opened);
  if (!store) return fail(AuthErrorKind::secure_storage_failed);
  return std::move(*store);
}

// Replaces the entry with the same id or appends a new one, and makes that account the active one
// either way. With A and B stored, saving a new B leaves A as it was, keeps the order and sets B
// active.
AuthResult<void> save_account(const SignInConfig& config, StoredAccount account) {
  std::lock_guard lock(account_store_mutex());
  auto store = load_account_store(config);
  if (!store) return fail(store.error());
  // Copied before the account is moved into the store, since the id is needed again for
  // active_account_id.
  const std::string id = account.account.id;
  bool replaced = false;
  for (auto& entry : store->accounts) {
    if (entry.account.id == id) {
      entry = std::move(account);
      replaced = true;
      break;
    }
  }
  if (!replaced) store->accounts.push_back(std::move(account));
  store->active_account_id = id;
  return write_store(config, *store);
}

// Unlike save_account, this neither adds an entry nor changes the active account. It answers false
// when the store or the entry is gone, so a late update cannot bring back an account that was
// deleted meanwhile.
AuthResult<bool> update_stored_account(const SignInConfig& config, StoredAccount account) {
  std::lock_guard lock(account_store_mutex());
  auto kind = platform::entry_kind(config.account_store_file);
  if (!kind) return fail(AuthErrorKind::secure_storage_failed);
  if (*kind == platform::EntryKind::missing) return false;
  auto store = load_account_store(config);
  if (!store) return fail(store.error());
  for (auto& entry : store->accounts) {
    if (entry.account.id != account.account.id) continue;
    entry = std::move(account);
    if (auto written = write_store(config, *store); !written) return fail(written.error());
    return true;
  }
  return false;
}

AuthResult<void> delete_account_store(const SignInConfig& config) {
  std::lock_guard lock(account_store_mutex());
  // A save killed before its rename left its sealed tokens in a temporary; they go too.
  remove_stale_store_temporaries(config.account_store_file.parent_path());
  auto kind = platform::entry_kind(config.account_store_file);
  if (!kind) return fail(AuthErrorKind::secure_storage_failed);
  // Nothing to delete is success, so deleting twice does no harm.
  if (*kind == platform::EntryKind::missing) return {};
  // fs::remove would delete an empty directory standing at this path, so directories are refused
  // first.
  if (*kind == platform::EntryKind::directory) return fail(AuthErrorKind::secure_storage_failed);
  std::error_code ec;
  fs::remove(config.account_store_file, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return fail(AuthErrorKind::secure_storage_failed);
  }
  return {};
}

std::size_t remove_stale_store_temporaries(const fs::path& data_root) {
  const std::string_view patterns[] = {kAccountStoreTemporaryPattern};
  return core::remove_stale_temporaries(data_root, core::temporary_name_test(patterns));
}

// Accepts only the names save_preview_session_file builds, and only when no other live process can
// own them. "verified-session.4242.new" is stale if 4242 is this process or no longer runs.
bool is_preview_session_temporary_name(std::string_view name) {
  constexpr std::string_view prefix = "verified-session.";
  constexpr std::string_view suffix = ".new";
  // The <= demands at least one character between prefix and suffix, which digits.front() below
  // relies on.
  if (name.size() <= prefix.size() + suffix.size() || name.substr(0, prefix.size()) != prefix ||
      name.substr(name.size() - suffix.size()) != suffix) {
    return false;
  }
  const std::string_view digits =
      name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  // std::to_string writes no leading zero, and this also excludes process id 0, which kill would
  // take as the caller's process group. Ten digits are enough for the largest id accepted below.
  if (digits.size() > 10 || digits.front() == '0') return false;
  long pid = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    pid = pid * 10 + (c - '0');
  }
  // A process with that id may be a launcher saving right now; its file is not stale.
  if (pid > 2'147'483'647) return false;
  // Our own id counts as stale because clear_preview_session_file holds preview_session_mutex
  // while it tests names, so no save in this process is using the file. Calling this without that
  // mutex would lose the guarantee.
  if (pid == static_cast<long>(::getpid())) return true;
  // Signal 0 sends nothing and only asks whether the process exists. A refusal such as EPERM means
  // it does exist, so only ESRCH makes the file stale.
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// Answers true only when a file was really removed; a refused path, a missing file and a failed
// removal all give false.
bool delete_cached_skin(const SignInConfig& config, const fs::path& skin_path) {
  // Compare canonical folders: a stored path with "..", a link in its folder part, or any folder
  // other than the skins folder is left alone.
  if (!skin_path.is_absolute() || skin_path.filename().empty()) return false;
  std::error_code ec;
  const fs::path skins = fs::canonical(config.skins_folder, ec);
  // canonical has already resolved links, so the configured folder itself is tested as well.
  if (ec || !core::is_plain_directory(config.skins_folder)) return false;
  const fs::path parent = fs::canonical(skin_path.parent_path(), ec);
  if (ec || parent != skins) return false;
  const fs::path target = parent / skin_path.filename();
  auto kind = platform::entry_kind(target);
  // The last part of the path was not resolved above, so its own kind is tested here. A file name
  // of ".." passes the parent comparison but names a directory and stops at this line.
  if (!kind || *kind != platform::EntryKind::regular) return false;
  return fs::remove(target, ec) && !ec;
}

bool ensure_data_root(const fs::path& data_root) {
  switch (core::classify_directory(data_root)) {
    case core::DirectoryState::plain:
      return true;
    case core::DirectoryState::other:
      return false;
    case core::DirectoryState::missing:
      break;
  }
  std::error_code ec;
  fs::create_directories(data_root, ec);
  // create_directories also reports no error when a directory already stands there, perhaps made
  // by another process since the first look, so the result is classified again.
  return !ec && core::is_plain_directory(data_root);
}

// Has three outcomes: no value when nothing was saved, the opened text, or an error when the entry
// is not a regular file or its content cannot be used.
orvel::expected<std::optional<std::string>, std::string> load_preview_session_file(
    const fs::path& data_root, std::string_view entropy) {
  const fs::path file = data_root / kPreviewSessionFileName;
  auto kind = platform::entry_kind(file);
  if (kind && *kind == platform::EntryKind::missing) return std::optional<std::string>{};
  if (!kind || *kind != platform::EntryKind::regular) return session_store_unavailable();
  auto sealed = core::read_capped_regular_file(file, kMaxStoredPreviewSession);
  // An empty file is damage rather than an empty session, since saving refuses empty sessions.
  if (!sealed || sealed->empty()) return session_store_unavailable();
  auto opened = protected_store::dpapi_transform(*sealed, entropy, false);
  if (!opened || !core::is_valid_utf8(*opened)) return session_store_unavailable();
  return std::optional<std::string>(std::move(*opened));
}

// Writes a temporary beside the target and then moves it over the old file, so a failure before
// the move leaves the previous session in place. Takes between 1 and kMaxPreviewSession bytes.
orvel::expected<void, std::string> save_preview_session_file(const fs::path& data_root,
                                                             std::string_view session,
                                                             std::string_view entropy) {
  if (session.empty() || session.size() > kMaxPreviewSession) return session_store_unavailable();
  std::lock_guard lock(preview_session_mutex());
  // Sealed before any file is created, so a failure here leaves nothing to tidy up.
  auto sealed = protected_store::dpapi_transform(session, entropy, true);
  if (!sealed || !ensure_data_root(data_root)) return session_store_unavailable();

  const fs::path target = data_root / kPreviewSessionFileName;
  // The process id in the name lets is_preview_session_temporary_name tell whether the writer may
  // still be running. Change the pattern in both places together.
  const fs::path temp = data_root / ("verified-session." + std::to_string(::getpid()) + ".new");
  auto fd = platform::create_new_file(temp, 0600);
  if (!fd && fd.error() == std::errc::file_exists) {
    // Left behind by an earlier process that had our id; the name is ours to reuse.
    std::error_code ignored;
    fs::remove(temp, ignored);
    // Tried once more only; if the name is still taken, the save fails.
    fd = platform::create_new_file(temp, 0600);
  }
  if (!fd) return session_store_unavailable();
  // These calls return an error value, so ! means success, and the first failure skips the rest.
  // The content is flushed before the move, because otherwise a power loss could leave the final
  // name on incomplete data.
  const bool written = !platform::write_all(fd->get(), *sealed) &&
                       !platform::flush_file(fd->get()) && !fd->close_checked();
  if (!written || platform::replace_move(temp, target)) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return session_store_unavailable();
  }
  // Flushes the folder so that the rename itself survives a power loss. The result is not used:
  // the new session is already in place.
  platform::flush_directory(data_root);
  return {};
}

// Shares the mutex with saving and removes leftover temporaries even when the session file itself
// is missing.
orvel::expected<void, std::string> clear_preview_session_file(const fs::path& data_root) {
  std::lock_guard lock(preview_session_mutex());
  // A save killed before its rename left the sealed session in its temporary.
  core::remove_stale_temporaries(data_root, is_preview_session_temporary_name);
  const fs::path file = data_root / kPreviewSessionFileName;
  auto kind = platform::entry_kind(file);
  if (kind && *kind == platform::EntryKind::missing) return {};
  // Loading accepts only a regular file, but clearing also removes other entries such as links;
  // only a directory or an unreadable kind is refused.
  if (!kind || *kind == platform::EntryKind::directory) return session_store_unavailable();
  std::error_code ec;
  fs::remove(file, ec);
  // An entry that vanished after the check above is what the caller wanted, so it is not an error.
  if (ec && ec != std::errc::no_such_file_or_directory) return session_store_unavailable();
  return {};
}

}  // namespace orvel::auth
