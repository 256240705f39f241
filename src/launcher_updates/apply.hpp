#pragma once
// Handing the launcher over to an update worker: after a row of checks the launcher copies
// itself into the staged folder as "worker.exe", raises update_installing, starts that copy in
// worker mode with its own process id and asks the application to exit.
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "launcher_updates/update_state.hpp"

namespace orvel::launcher_updates {

inline constexpr std::string_view kWorkerSwitch = "--orvel-update-worker";
inline constexpr std::string_view kDownloadFirst = "Download this update first.";
inline constexpr std::string_view kWorkerNotPrepared = "The update worker could not be prepared.";
inline constexpr std::string_view kWorkerNotStarted = "The update worker could not be started.";

enum class ApplyOutcome { busy, installing };

// The staged release when it is the one of `version` and still the one the last check offered.
std::optional<StagedUpdate> staged_update_matches(const UpdateState& state,
                                                  std::string_view version);

// Whether the local server's session is live: a live phase, or a session lock left unusable.
bool host_session_is_live();

// The command's work after its caller check. "installing" has queued the application's exit.
orvel::expected<ApplyOutcome, std::string> apply_orvel_update(LauncherUpdates& updates,
                                                              std::string_view version);

}  // namespace orvel::launcher_updates
