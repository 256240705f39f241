#include "protected_store/protected_data.hpp"

#include <mutex>
#include <system_error>

#include <sys/stat.h>

#include "core/crypto/aead.hpp"
#include "core/crypto/base64.hpp"
#include "core/crypto/bytes.hpp"
#include "core/crypto/random.hpp"
#include "core/files/files.hpp"
#include "platform/file_system.hpp"
#include "platform/known_folders.hpp"
#include "protected_store/secret_service.hpp"

namespace orvel::protected_store {
namespace {

namespace fs = std::filesystem;

// Base64 text of a 32-byte key plus a line break, with room to spare.
constexpr std::size_t kKeyFileCap = 256;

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
  auto suffix = core::uuid_v4_simple();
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

// Marks that the key lives in the Secret Service. It holds nothing secret; it only stops a start
// on which the keyring does not answer from making a second key that would strand every store
// sealed with the first.
void write_keyring_marker(const fs::path& folder) {
  auto fd = platform::create_new_file(folder / kKeyringMarkerFileName, 0600);
  if (!fd) return;
  (void)platform::flush_file(fd->get());
  (void)fd->close_checked();
  platform::flush_directory(folder);
}

bool keyring_marker_present(const fs::path& folder) {
  auto kind = platform::entry_kind(folder / kKeyringMarkerFileName);
  return !kind || *kind != platform::EntryKind::missing;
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
  auto from_keyring = secret_service::Lookup{};
  if (settings.use_secret_service) {
    from_keyring = secret_service::lookup_key(settings.secret_service_timeout);
    if (from_keyring.answer == secret_service::Answer::found) {
      auto key = decode_key(from_keyring.value);
      if (!key) return unavailable();
      return ProtectionKey{std::move(*key), KeyLocation::secret_service};
    }
  }

  // A key made earlier while no keyring answered stays the key, also once one answers.
  auto folder = key_folder(settings);
  if (!folder) return unavailable();
  const fs::path file = *folder / kProtectionKeyFileName;
  std::string key;
  const bool folder_ready = ensure_key_folder(*folder);
  if (folder_ready) {
    switch (read_key_file(file, key)) {
      case FileKey::found:
        return ProtectionKey{std::move(key), KeyLocation::key_file};
      case FileKey::broken:
        return unavailable();
      case FileKey::absent:
        break;
    }
  } else if (from_keyring.answer != secret_service::Answer::absent) {
    return unavailable();
  }

  if (from_keyring.answer == secret_service::Answer::absent) {
    auto fresh = core::random_bytes(core::aes256gcm_key_size);
    if (!fresh) return unavailable();
    if (secret_service::store_key(core::base64_encode(*fresh), settings.secret_service_timeout)) {
      if (folder_ready) write_keyring_marker(*folder);
      return ProtectionKey{core::bytes_to_string(*fresh), KeyLocation::secret_service};
    }
    if (!platform::is_real_directory(*folder)) return unavailable();
    // Keys belong in that keyring: a key file now would lose to its key once it works again.
    if (keyring_marker_present(*folder)) return unavailable();
  } else if (keyring_marker_present(*folder)) {
    // The key is in a keyring that does not answer now: wait for it rather than replace it.
    return unavailable();
  }
  if (!create_key_file(*folder, file, key)) return unavailable();
  return ProtectionKey{std::move(key), KeyLocation::key_file};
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
