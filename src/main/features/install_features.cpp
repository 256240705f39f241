// The one place that knows every feature: each adds its commands, close guards, listeners and
// managed state to a new application here.
#include <cstdio>
#include <memory>
#include <cstdlib>
#include <string>
#include <vector>

#include "launcher_settings/storage.hpp"
#include "core/runtime/runtime.hpp"
#include "main/command_application.hpp"
#include "main/window_commands.hpp"

namespace orvel::app {

std::vector<std::string> install_features(CommandApplication& app) {
  std::vector<std::string> problems;
  auto note = [&problems](orvel::expected<void, std::string> result) {
    if (!result) problems.push_back(std::move(result).error());
  };
  CommandTable& table = app.commands();
  note(register_window_commands(table));
  note(launcher_settings::register_storage_commands(table));
  return problems;
}

std::shared_ptr<Application> create_application() {
  auto app = CommandApplication::create(core::runtime());
  const auto problems = install_features(*app);
  if (!problems.empty()) {
    for (const auto& problem : problems) std::fprintf(stderr, "orvel: %s\n", problem.c_str());
    std::abort();
  }
  return app;
}

}  // namespace orvel::app
