// The one place that knows every feature: each adds its commands, close guards, listeners and
// managed state to a new application here.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/version_commands.hpp"
#include "auth/mod.hpp"
#include "commands/auth_commands/registration.hpp"
#include "commands/host_commands/host_commands.hpp"
#include "commands/lethal_company_commands/game_start.hpp"
#include "core/runtime/runtime.hpp"
#include "game_settings/commands.hpp"
#include "launcher_settings/storage.hpp"
#include "launcher_updates/commands.hpp"
#include "launcher_updates/settings.hpp"
#include "lethal_company/commands.hpp"
#include "main/command_application.hpp"
#include "main/data_roots.hpp"
#include "main/window_commands.hpp"
#include "minecraft_host/host_feature.hpp"
#include "minecraft_launch/launch_feature.hpp"
#include "mod_catalog/commands.hpp"
#include "mod_install/install.hpp"
#include "mod_install/remove_mod.hpp"
#include "modpacks/commands.hpp"
#include "rdr2/commands.hpp"
#include "rdr2_nexus/commands.hpp"
#include "runtime_preferences/commands.hpp"

namespace orvel::app {

namespace {

// The one managed state of the application. Without a resolvable data root there is nothing to
// sign in to: start-up refuses such a machine before the first call.
void install_sign_in_state(CommandApplication& app) {
  const auto roots = resolve_data_roots();
  if (!roots) return;
  // Without a configuration no state is managed and nothing is reported: this function returns
  // void, so the problem list does not show it.
  auto config = auth::make_sign_in_config(roots->local);
  if (!config) return;
  app.manage(std::make_shared<auth::SignInState>(std::move(*config)));
}

}  // namespace

// Runs every registration even after one has failed, so the caller gets all problems at once. An
// empty list means that no feature reported one.
std::vector<std::string> install_features(CommandApplication& app) {
  std::vector<std::string> problems;
  // Keeps the error text of a failed registration and drops successes. It holds problems by
  // reference, so it must not outlive this call.
  auto note = [&problems](orvel::expected<void, std::string> result) {
    if (!result) problems.push_back(std::move(result).error());
  };
  // A reference to the application's own table, so commands added through it land in the
  // application. Features that take only the table can add commands; those given app can reach the
  // rest of the application too.
  CommandTable& table = app.commands();
  note(register_window_commands(table));
  note(launcher_settings::register_storage_commands(table));
  note(auth_commands::register_auth_commands(table));
  note(register_version_commands(table));
  note(modpacks::register_modpack_commands(table));
  note(mod_catalog::register_mod_catalog_commands(table));
  note(mod_install::register_mod_install_commands(table));
  note(mod_install::register_content_install_commands(table));
  note(runtime_preferences::register_runtime_preferences_commands(table));
  note(game_settings::register_game_settings_commands(table));
  note(minecraft_launch::install_minecraft_launch(app));
  // The updates object is made here from the built-in settings and handed over as a shared
  // pointer, since this function keeps no copy of it.
  note(launcher_updates::register_launcher_update_commands(
      table, std::make_shared<launcher_updates::LauncherUpdates>(
                 launcher_updates::built_in_update_settings())));
  note(lethal_company::install_lethal_company(app));
  note(lethal_company_commands::install_lethal_company_commands(app));
  note(minecraft_host::install_minecraft_host(app));
  note(host_commands::install_host_commands(app));
  note(rdr2::register_rdr2_commands(table));
  note(rdr2_nexus::register_rdr2_nexus_commands(table));
  install_sign_in_state(app);
  return problems;
}

// Builds the application on the shared runtime and installs the features before anyone else sees
// it. Any reported problem ends the process, so a caller never gets an application with a failed
// registration.
std::shared_ptr<Application> create_application() {
  auto app = CommandApplication::create(core::runtime());
  const auto problems = install_features(*app);
  if (!problems.empty()) {
    // Every problem is printed before the abort, so one start shows them all.
    for (const auto& problem : problems) std::fprintf(stderr, "orvel: %s\n", problem.c_str());
    std::abort();
  }
  return app;
}

}  // namespace orvel::app
