#include "protected_store/protected_data.hpp"

#include <chrono>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <sys/stat.h>

#include "core/crypto/aead.hpp"
#include "core/crypto/base64.hpp"
#include "core/crypto/bytes.hpp"
#include "core/crypto/random.hpp"
#include "core/files/files.hpp"
#include "core/files/temporaries.hpp"
#include "platform/file_lock.hpp"
#include "platform/file_system.hpp"
#include "platform/known_folders.hpp"
#include "protected_store/secret_service.hpp"

namespace orvel::protected_store {
namespace {

namespace fs = std::filesystem;

// Base64 text of a 32-byte key plus a line break, with room to spare.
constexpr std::size_t kKeyFileCap = 256;
// How much longer than one keyring call a caller waits for another one's key decision.
constexpr std::chrono::milliseconds kLockWaitBeyondKeyring{1000};

std::mutex& settings_mutex() {
  static std::mutex mutex;
  return mutex;
}

ProtectedDataSettings& current_settings() {
  static ProtectedDataSettings settings;
  return settings;
}

orvel::unexpected<std::string> unavailable() {
  return orvel::make_unexpected(std::string(kProtectedStoreUnavailable));
}

std::optional<std::string> decode_key(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  auto bytes = core::base64_decode(text);
  if (!bytes || bytes->size() != core::aes256gcm_key_size) return std::nullopt;
  return core::bytes_to_string(*bytes);
}

std::optional<fs::path> key_folder(const ProtectedDataSettings& settings) {
  if (!settings.key_folder.empty()) return settings.key_folder;
  auto roaming = platform::roaming_app_data_dir();
  if (!roaming) return std::nullopt;
  return *roaming / "dev.orvel.design-preview";
}

// The key folder as a plain directory, created (0700) when missing. A link there is refused.
bool ensure_key_folder(const fs::path& folder) {
  auto kind = platform::entry_kind(folder);
  if (!kind) return false;
  if (*kind == platform::EntryKind::missing) {
    std::error_code ec;
    fs::create_directories(folder.parent_path(), ec);
    if (ec) return false;
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return platform::is_real_directory(folder);
}

enum class FileKey { found, absent, broken };

FileKey read_key_file(const fs::path& file, std::string& key) {
  auto kind = platform::entry_kind(file);
  if (!kind) return FileKey::broken;
  if (*kind == platform::EntryKind::missing) return FileKey::absent;
  if (*kind != platform::EntryKind::regular) return FileKey::broken;
  auto text = core::read_capped_regular_file(file, kKeyFileCap);
  if (!text) return FileKey::broken;
  auto decoded = decode_key(*text);
  if (!decoded) return FileKey::broken;
  key = std::move(*decoded);
  return FileKey::found;
}

// Writes a new key file whole or not at all: the text goes to a fresh 0600 sibling, which is then
// hard-linked to the key's name. The link fails when another process made the key first; its key
// then wins and ours is dropped.
bool create_key_file(const fs::path& folder, const fs::path& file, std::string& key) {
  auto fresh = core::random_bytes(core::aes256gcm_key_size);
  auto suffix = core::uuid_v4();
  if (!fresh || !suffix) return false;
  const fs::path temp = folder / (".protected-data-" + *suffix + ".tmp");
  {
    auto fd = platform::create_new_file(temp, 0600);
    if (!fd) return false;
    const std::string text = core::base64_encode(*fresh) + "\n";
    const bool written = ::fchmod(fd->get(), 0600) == 0 && !platform::write_all(fd->get(), text) &&
                         !platform::flush_file(fd->get()) && !fd->close_checked();
    if (!written) {
      std::error_code ec;
      fs::remove(temp, ec);
      return false;
    }
  }
  const std::error_code linked = platform::hard_link(temp, file);
  std::error_code ec;
  fs::remove(temp, ec);
  if (linked == std::errc::file_exists) return read_key_file(file, key) == FileKey::found;
  if (linked) return false;
  platform::flush_directory(folder);
  key = core::bytes_to_string(*fresh);
  return true;
}

// Marks that the key lives (or may land) in the Secret Service. It holds nothing secret; it only
// stops a start on which the keyring does not answer from making a second key that would strand
// every store sealed with the first.
bool write_keyring_marker(const fs::path& folder) {
  auto fd = platform::create_new_file(folder / kKeyringMarkerFileName, 0600);
  if (!fd) return false;
  if (platform::flush_file(fd->get()) || fd->close_checked()) return false;
  platform::flush_directory(folder);
  return true;
}

bool remove_keyring_marker(const fs::path& folder) {
  std::error_code ec;
  fs::remove(folder / kKeyringMarkerFileName, ec);
  return !ec;
}

// The lock that makes deciding (and making) the key one step per user, waited for at most
// `bound`. Threads of one process exclude each other too: each call opens the file anew.
std::shared_ptr<const platform::ExclusiveFileLock> lock_key_place(const fs::path& folder,
                                                                  std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    auto lock = platform::lock_file_exclusive(folder / kKeyLockFileName, 0600);
    if (lock) return std::make_shared<const platform::ExclusiveFileLock>(std::move(*lock));
    if (lock.error() != std::errc::resource_unavailable_try_again) return nullptr;
    if (std::chrono::steady_clock::now() >= deadline) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::size_t remove_key_temporaries(const fs::path& folder) {
  const std::string_view patterns[] = {kKeyTemporaryPattern};
  return core::remove_stale_temporaries(folder, core::temporary_name_test(patterns));
}

bool keyring_marker_present(const fs::path& folder) {
  auto kind = platform::entry_kind(folder / kKeyringMarkerFileName);
  return !kind || *kind != platform::EntryKind::missing;
}

orvel::expected<ProtectionKey, std::string> keyring_key(const secret_service::Lookup& found) {
  auto key = decode_key(found.value);
  if (!key) return unavailable();
  return ProtectionKey{std::move(*key), KeyLocation::secret_service};
}

}  // namespace

void set_protected_data_settings(ProtectedDataSettings settings) {
  std::lock_guard lock(settings_mutex());
  current_settings() = std::move(settings);
}

ProtectedDataSettings protected_data_settings() {
  std::lock_guard lock(settings_mutex());
  return current_settings();
}

orvel::expected<ProtectionKey, std::string> obtain_protection_key(
    const ProtectedDataSettings& settings) {
  auto folder = key_folder(settings);
  if (!folder) return unavailable();
  const fs::path file = *folder / kProtectionKeyFileName;
  std::string key;
  auto ask_keyring = [&settings] {
    return settings.use_secret_service ? secret_service::lookup_key(settings.secret_service_timeout)
                                       : secret_service::Lookup{};
  };
  using Found = orvel::expected<ProtectionKey, std::string>;
  secret_service::Lookup from_keyring;
  // The key the keyring or the key file already holds, if either does. The keyring's comes
  // first; a key made earlier while no keyring answered stays the key, also once one answers.
  auto existing_key = [&]() -> std::optional<Found> {
    from_keyring = ask_keyring();
    if (from_keyring.answer == secret_service::Answer::found) return keyring_key(from_keyring);
    if (!platform::is_real_directory(*folder)) return std::nullopt;
    switch (read_key_file(file, key)) {
      case FileKey::found:
        return Found(ProtectionKey{std::move(key), KeyLocation::key_file});
      case FileKey::broken:
        return Found(unavailable());
      case FileKey::absent:
        break;
    }
    return std::nullopt;
  };

  // A key that exists never changes, so finding one needs no lock.
  if (auto found = existing_key()) return std::move(*found);

  // Deciding that there is none, and making one, happens under the lock, from what the keyring
  // and the key folder hold then: two first uses at once (threads or processes) would otherwise
  // each make a key, and the blob sealed under the one that lost would never open again.
  if (!ensure_key_folder(*folder)) return unavailable();
  // Another caller holds it for a keyring answer or two and a few file writes at most.
  auto lock = lock_key_place(*folder, settings.secret_service_timeout + kLockWaitBeyondKeyring);
  if (!lock) return unavailable();
  // Nobody writes a key temporary without the lock: any there now was left by a killed process.
  remove_key_temporaries(*folder);

  if (auto found = existing_key()) return std::move(*found);

  const bool marked = keyring_marker_present(*folder);
  switch (from_keyring.answer) {
    case secret_service::Answer::found:
      break;
    case secret_service::Answer::no_answer:
      // The keyring may hold a key it has not told us about yet (a locked one prompting): no new
      // key now; the next call decides again.
      return unavailable();
    case secret_service::Answer::unavailable:
      // Keys belong in that keyring: a key file now would lose to its key once it works again.
      if (marked) return unavailable();
      break;
    case secret_service::Answer::absent: {
      // The marker goes first: a store that answers too late may still land, and then no key
      // file may ever be made beside it.
      if (!marked && !write_keyring_marker(*folder)) return unavailable();
      auto fresh = core::random_bytes(core::aes256gcm_key_size);
      if (!fresh) return unavailable();
      // The store keeps the lock until the keyring really answers, so nobody decides anything
      // while a late store may still land.
      switch (secret_service::store_key(core::base64_encode(*fresh),
                                        settings.secret_service_timeout, lock)) {
        case secret_service::StoreOutcome::stored:
          return ProtectionKey{core::bytes_to_string(*fresh), KeyLocation::secret_service};
        case secret_service::StoreOutcome::no_answer:
          return unavailable();
        case secret_service::StoreOutcome::refused:
          if (marked) return unavailable();
          // It answered without storing: keys cannot live there, the key file serves.
          if (!remove_keyring_marker(*folder)) return unavailable();
          break;
      }
      break;
    }
  }
  if (!create_key_file(*folder, file, key)) return unavailable();
  return ProtectionKey{std::move(key), KeyLocation::key_file};
}

std::size_t remove_stale_key_temporaries(const ProtectedDataSettings& settings) {
  auto folder = key_folder(settings);
  if (!folder || !platform::is_real_directory(*folder)) return 0;
  auto lock = lock_key_place(*folder, std::chrono::milliseconds(0));
  if (!lock) return 0;
  return remove_key_temporaries(*folder);
}

orvel::expected<std::string, std::string> dpapi_transform(const ProtectedDataSettings& settings,
                                                          std::string_view bytes,
                                                          std::string_view entropy, bool protect) {
  auto key = obtain_protection_key(settings);
  if (!key) return orvel::make_unexpected(std::move(key).error());
  const auto key_bytes = core::as_bytes(key->bytes);
  if (protect) {
    auto sealed = core::aes256gcm_seal(key_bytes, core::as_bytes(bytes), core::as_bytes(entropy));
    if (!sealed) return unavailable();
    return core::bytes_to_string(*sealed);
  }
  auto opened = core::aes256gcm_open(key_bytes, core::as_bytes(bytes), core::as_bytes(entropy));
  if (!opened) return unavailable();
  return core::bytes_to_string(*opened);
}

orvel::expected<std::string, std::string> dpapi_transform(std::string_view bytes,
                                                          std::string_view entropy, bool protect) {
  return dpapi_transform(protected_data_settings(), bytes, entropy, protect);
}

}  // namespace orvel::protected_store
