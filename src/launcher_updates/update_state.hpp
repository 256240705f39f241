#pragma once
// The self-update's one state in the process (what the last check offered, what is staged, and
// whether a download runs), the check command's work, and the redirect rule of every update
// request.
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "base/expected.hpp"
#include "core/http/http_client.hpp"
#include "core/runtime/guarded.hpp"
#include "launcher_updates/manifest.hpp"
#include "launcher_updates/settings.hpp"

namespace orvel::launcher_updates {

struct StagedUpdate {
  UpdateManifest manifest;
  std::filesystem::path folder;
};

struct UpdateState {
  std::optional<UpdateManifest> checked;  // the verified newer release the last check found
  std::optional<StagedUpdate> staged;
  bool downloading = false;
};

// The check's answer when a newer release exists.
struct AvailableUpdate {
  std::string version;
  bool ready = false;  // its installer is staged already

  bool operator==(const AvailableUpdate&) const = default;
};

// {"version":…,"ready":…}
std::string encode_available_update(const AvailableUpdate& update);

inline constexpr std::string_view kStateUnusable =
    "Wait for running games and downloads to finish.";
inline constexpr std::string_view kRequestNotCreated = "The update request could not be created.";
inline constexpr std::string_view kChannelUnreachable = "Orvel could not reach its update channel.";
inline constexpr std::string_view kChannelUnavailable =
    "The update channel is temporarily unavailable.";
inline constexpr std::string_view kManifestTooLarge = "The update manifest is too large.";
inline constexpr std::string_view kManifestUnreadable = "The update manifest could not be read.";
inline constexpr std::string_view kManifestInvalid = "The update manifest is invalid.";
inline constexpr std::string_view kUntrustedRedirect = "Untrusted update redirect";

// The settings of the build and the state they serve; one per application. The state lock is
// never held across a network wait.
class LauncherUpdates {
 public:
  explicit LauncherUpdates(UpdateSettings settings) : settings_(std::move(settings)) {}

  const UpdateSettings& settings() const { return settings_; }
  core::Guarded<UpdateState>& state() { return state_; }

 private:
  UpdateSettings settings_;
  core::Guarded<UpdateState> state_;
};

// Follows at most three redirects, each to https on one of `asset_hosts` exactly, without a port
// or user information; any other redirect fails the request with kUntrustedRedirect.
core::RedirectPolicy update_redirect_policy(std::array<std::string, 2> asset_hosts);

// The client every update request is made with.
orvel::expected<core::HttpClient, std::string> update_client(const UpdateSettings& settings,
                                                             std::chrono::milliseconds total);

// Forgets the checked release; does nothing when the lock is unusable.
void clear_checked_update(LauncherUpdates& updates);

// Asks the channel and records a newer verified release as checked. Null when none is offered.
orvel::expected<std::optional<AvailableUpdate>, std::string> check_orvel_update(
    LauncherUpdates& updates);

}  // namespace orvel::launcher_updates
