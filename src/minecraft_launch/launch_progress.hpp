#pragma once
// Preparation reports ("download-progress" with the id "launch-{runId}") turned into the run's
// progress, detail and console. The back end is the event's only listener that acts on it.
#include <string>
#include <string_view>

#include "main/command_application.hpp"
#include "main/download_progress.hpp"
#include "minecraft_launch/launch_registry.hpp"

namespace orvel::minecraft_launch {

inline constexpr std::string_view kLaunchProgressPrefix = "launch-";

// The progress id of a run's preparation reports.
std::string launch_progress_id(std::string_view run_id);

// Foreign ids, unknown runs and runs no longer preparing are ignored.
void track_launch_progress(const app::Progress& report,
                           LaunchRunRegistry& registry = launch_run_registry());
// Reads one payload; one that does not read is ignored.
void launch_progress_listener(const std::string& payload_json,
                              LaunchRunRegistry& registry = launch_run_registry());

// Subscribes the listener to "download-progress" for the life of the application.
void install_launch_progress_listener(app::CommandApplication& app,
                                      LaunchRunRegistry& registry = launch_run_registry());

}  // namespace orvel::minecraft_launch
