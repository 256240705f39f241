// The launcher's entry point: the update worker when asked for exactly that, else the window.
#include <gtk/gtk.h>

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/content_recovery_sweep.hpp"
#include "app/stale_temporaries.hpp"
#include "launcher_updates/worker.hpp"
#include "main/application.hpp"
#include "main/data_roots.hpp"
#include "main/exit_request.hpp"
#include "main/hooks.hpp"
#include "minecraft_launch/launch_leftovers.hpp"
#include "shell/context.hpp"
#include "shell/shell.hpp"

namespace {

constexpr int k_context_failure_exit = 101;
constexpr int k_open_failure_exit = 101;

int could_not_open(const std::string& why) {
  std::fprintf(stderr, "could not open Orvel: %s\n", why.c_str());
  return k_open_failure_exit;
}

// The setup hook's part in the command layer, run before the window is used.
orvel::expected<void, std::string> prepare_main_window(orvel::app::Application& app) {
  if (auto roots = orvel::app::check_startup_data_roots(); !roots) {
    return orvel::make_unexpected(roots.error());
  }
  // The back end's own "download-progress" listener (the launch runs' progress) and the sign-in
  // state were installed with the features when the application was made.
  (void)app;
  return {};
}

bool automation_requested() {
  const char* value = std::getenv("ORVEL_AUTOMATION");
  return value != nullptr && std::string(value) == "1";
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto pid = orvel::app::is_update_worker_invocation(argc, argv)) {
    return orvel::launcher_updates::run_update_worker(*pid) ? 0 : 1;
  }

  auto context = orvel::shell::build_context_on_dedicated_thread();
  if (!context) {
    std::fprintf(stderr, "Orvel could not build its configuration: %s\n", context.error().c_str());
    return k_context_failure_exit;
  }

  // GTK must not see the arguments: anything extra (WebKitWebDriver adds "--automation") is
  // ignored like any other.
  if (!gtk_init_check(nullptr, nullptr)) return could_not_open("no display");
  g_set_prgname(context->config.identifier.c_str());

  const auto roots = orvel::app::resolve_data_roots();
  if (!roots) return could_not_open(std::string(orvel::app::kDataFolderUnavailable));
  // What a killed launcher left with a token inside goes before anything else runs.
  orvel::minecraft_launch::remove_launch_leftovers();
  // Before the first command, while nothing of ours writes: what killed saves left goes.
  orvel::app::remove_stale_temporaries(*roots);
  // Content changes a kill interrupted are finished or undone in the background, modpack by
  // modpack under the change lock.
  orvel::app::start_content_recovery_sweep(*roots);

  auto app = orvel::app::create_application();
  if (!app) return could_not_open("the command layer did not start");

  orvel::shell::ShellHooks hooks;
  hooks.setup = prepare_main_window;
  hooks.keep_open = [](orvel::app::Application& application, const orvel::app::Window& window) {
    return orvel::app::guard_window_close(application, window);
  };
  orvel::shell::ShellOptions options;
  options.data_root = roots->local;
  options.automation = automation_requested();

  auto shell =
      orvel::shell::Shell::open(std::move(*context), app, std::move(hooks), std::move(options));
  if (!shell) return could_not_open(shell.error());
  (*shell)->run();
  return orvel::app::requested_exit_code().value_or(0);
}
