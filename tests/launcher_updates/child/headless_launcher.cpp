// The launcher's command layer without its window: every feature's commands, called in the order
// the arguments give as "command=json body" from the main window, each reply printed as one line
// "command<TAB>resolve|reject<TAB>body". Two steps act on the process itself: "umask=<octal>"
// and "leave-worker" (a "worker.exe" put into every staged folder). An exit request is printed, not
// carried out, so the replies after it show what a launcher on its way out answers. Started as
// "--orvel-update-worker <pid>" it is the update worker, as the launcher would be.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>

#include "../../main/support.hpp"
#include "core/runtime/runtime.hpp"
#include "launcher_updates/worker.hpp"
#include "main/command_application.hpp"
#include "main/data_roots.hpp"
#include "main/exit_request.hpp"
#include "main/hooks.hpp"

int main(int argc, char** argv) {
  if (const auto pid = orvel::app::is_update_worker_invocation(argc, argv)) {
    return orvel::launcher_updates::run_update_worker(*pid) ? 0 : 1;
  }
  auto app = orvel::app::CommandApplication::create(orvel::core::runtime());
  if (!orvel::app::install_features(*app).empty()) return 100;
  orvel::app::set_exit_requester([](int code) {
    std::printf("exit\trequested\t%d\n", code);
    std::fflush(stdout);
    return true;
  });
  for (int i = 1; i < argc; ++i) {
    const std::string step(argv[i]);
    const auto equals = step.find('=');
    const std::string command = step.substr(0, equals);
    const std::string body = equals == std::string::npos ? "{}" : step.substr(equals + 1);
    if (command == "umask") {
      ::umask(static_cast<mode_t>(std::stoul(body, nullptr, 8)));
      continue;
    }
    if (command == "leave-worker") {
      // A "worker.exe" some earlier attempt left in every staged folder.
      const auto updates = orvel::app::resolve_data_roots()->local / "launcher-updates";
      for (const auto& folder : std::filesystem::directory_iterator(updates)) {
        std::ofstream(folder.path() / "worker.exe") << "left over";
      }
      continue;
    }
    const auto outcome = orvel::app::testing::call_command(*app, command, body);
    const bool resolved = outcome.reply.kind == orvel::app::CommandReply::Kind::resolve;
    std::printf("%s\t%s\t%s\n", command.c_str(), resolved ? "resolve" : "reject",
                outcome.reply.body.c_str());
    std::fflush(stdout);
  }
  return 0;
}
