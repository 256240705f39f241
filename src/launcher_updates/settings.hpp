#pragma once
// Where releases come from and who signs them. Fixed when the launcher is built: a release build
// reads no file and no environment variable to change them, so nothing on the machine can point
// the launcher at another channel or key.
#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvel::launcher_updates {

inline constexpr std::string_view kOwnVersion = "0.1.77";
inline constexpr std::string_view kUpdateUserAgent = "OrvelDesign/0.1.77";
inline constexpr std::string_view kReleaseChannel = "orvel-design/windows-x64/v1";
inline constexpr std::string_view kChannelManifestPath =
    "/design-channel/orvel-design-windows-x64.json";
inline constexpr std::uint64_t kInstallerSizeLimit = 125'829'120;

struct UpdateSettings {
  // HTTPS, without a trailing slash.
  std::string release_download_base;
  // The two hosts the channel's downloads redirect to.
  std::array<std::string, 2> release_asset_hosts;
  // The Ed25519 key that signs releases: 44 characters of standard base64.
  std::string update_public_key;
  std::chrono::milliseconds connect_timeout{8'000};
  std::chrono::milliseconds check_timeout{18'000};
  std::chrono::milliseconds download_timeout{480'000};
};

// The values compiled into this build. Builds with test hooks take the key from
// ORVEL_TEST_UPDATE_KEY when it is set, so a whole-program test can sign its own releases.
UpdateSettings built_in_update_settings();

#ifdef ORVEL_TEST_HOOKS
inline constexpr const char* kTestUpdateKeyVariable = "ORVEL_TEST_UPDATE_KEY";
#endif

}  // namespace orvel::launcher_updates
