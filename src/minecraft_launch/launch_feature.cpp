/*
 * Connects the launch feature to an application, with the console and start commands and the
 * listeners all working on the one process-wide registry.
 */
#include "minecraft_launch/launch_feature.hpp"

#include "minecraft_launch/launch_console_commands.hpp"
#include "minecraft_launch/launch_guards.hpp"
#include "minecraft_launch/launch_progress.hpp"
#include "minecraft_launch/launch_task.hpp"

namespace orvel::minecraft_launch {

orvel::expected<void, std::string> install_minecraft_launch(app::CommandApplication& app) {
  LaunchRunRegistry& registry = launch_run_registry();
  if (auto registered = register_launch_commands(app.commands(), registry); !registered) {
    return registered;
  }
  if (auto registered = register_start_command(app.commands()); !registered) return registered;
  // The steps that can fail come first, so a failed registration returns before either hook is
  // installed.
  install_launch_progress_listener(app, registry);
  install_launch_activity(registry);
  return {};
}

}  // namespace orvel::minecraft_launch
