/*
 * Routes download-progress events that belong to a launch into the run registry, using an id
 * prefix to tell them from other downloads.
 */
#include "minecraft_launch/launch_progress.hpp"

namespace orvel::minecraft_launch {

std::string launch_progress_id(std::string_view run_id) {
  std::string id(kLaunchProgressPrefix);
  id += run_id;
  return id;
}

void track_launch_progress(const app::Progress& report, LaunchRunRegistry& registry) {
  std::string_view id = report.id;
  if (!id.starts_with(kLaunchProgressPrefix)) return;
  // For "launch-abc" the registry is asked for run "abc".
  id.remove_prefix(kLaunchProgressPrefix.size());
  registry.track_progress(id, report.progress, report.detail);
}

void launch_progress_listener(const std::string& payload_json, LaunchRunRegistry& registry) {
  auto report = app::read_progress(payload_json);
  if (!report) return;
  track_launch_progress(*report, registry);
}

// The handler keeps a reference to the registry, which must therefore outlive the subscription.
void install_launch_progress_listener(app::CommandApplication& app, LaunchRunRegistry& registry) {
  app.events().listen(
      std::string(app::kDownloadProgressEvent),
      [&registry](const std::string& payload) { launch_progress_listener(payload, registry); });
}

}  // namespace orvel::minecraft_launch
