#pragma once
// Data protection for the current user: the stand-in for the desktop's "protect this for me"
// service. Bytes are sealed with AES-256-GCM under a random key that belongs to the user, with the
// caller's entropy bytes as associated data, so a blob opens only for the same user and the same
// entropy. The key lives in the Secret Service when one answers on the session bus, else in a
// 0600 file in the user's configuration folder. No key is ever built into the program.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"

namespace orvel::protected_store {

// The one sentence every failure of the protected stores reads.
inline constexpr std::string_view kProtectedStoreUnavailable =
    "The secure Orvel session store is unavailable.";

// Name of the key file inside the key folder.
inline constexpr std::string_view kProtectionKeyFileName = "protected-data.key";
// Beside it once the key was made in the Secret Service (holds nothing secret).
inline constexpr std::string_view kKeyringMarkerFileName = "protected-data.keyring";
// Beside it: held while the key is looked for and, when there is none, made.
inline constexpr std::string_view kKeyLockFileName = "protected-data.lock";
// The temporary a new key file is written to before it is linked under its name.
inline constexpr std::string_view kKeyTemporaryPattern = ".protected-data-{}.tmp";

struct ProtectedDataSettings {
  // Holds the key file: $XDG_CONFIG_HOME/dev.orvel.design-preview (else ~/.config/...). Empty:
  // that default, resolved at each use.
  std::filesystem::path key_folder;
  // Ask the Secret Service first. Off in tests that must not reach the user's keyring.
  bool use_secret_service = true;
  // A keyring that does not answer within this time counts as absent, so a hung session bus
  // never holds up start-up.
  std::chrono::milliseconds secret_service_timeout{3000};
};

// Process-wide settings used by dpapi_transform; read at every call.
void set_protected_data_settings(ProtectedDataSettings settings);
ProtectedDataSettings protected_data_settings();

// Protects (`protect` true) or unprotects `bytes` for the current user under `entropy` (empty: no
// entropy). Any failure answers kProtectedStoreUnavailable.
orvel::expected<std::string, std::string> dpapi_transform(std::string_view bytes,
                                                          std::string_view entropy, bool protect);

// The same with explicit settings.
orvel::expected<std::string, std::string> dpapi_transform(const ProtectedDataSettings& settings,
                                                          std::string_view bytes,
                                                          std::string_view entropy, bool protect);

// Where a key was found or made, for diagnostics and tests.
enum class KeyLocation { secret_service, key_file };

// The user's key (made and stored when neither place holds one) and where it is kept.
struct ProtectionKey {
  std::string bytes;  // 32 bytes
  KeyLocation location = KeyLocation::key_file;
};
// The key is decided under a lock file in the key folder, so two first uses (threads or
// processes) agree on one key. A keyring that does not answer in time makes no new key: the call
// answers kProtectedStoreUnavailable and the next one decides again.
orvel::expected<ProtectionKey, std::string> obtain_protection_key(
    const ProtectedDataSettings& settings);

// Removes key temporaries a killed process left in the key folder, unless a key is being
// decided right now; answers how many.
std::size_t remove_stale_key_temporaries(const ProtectedDataSettings& settings);

}  // namespace orvel::protected_store
