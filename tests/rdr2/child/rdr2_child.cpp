// A second launcher process for the workspace tests, started with XDG_DATA_HOME set:
//   rdr2_child open            opens the workspace once and prints "ok" or the failure sentence
//   rdr2_child hold            opens it, prints the outcome, and keeps it open until descriptor 3
//                              (a pipe from the parent) reaches its end
//   rdr2_child churn N FOLDER  gets SIGKILL right after its Nth file operation while it replaces
//                              FOLDER/profile.json over and over and recreates the owner id
//   rdr2_child activate N ID..  gets SIGKILL right after its Nth file operation while it deploys
//                              the given profiles in turn, over and over
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/file_faults.hpp"
#include "rdr2/deployment.hpp"
#include "rdr2/game.hpp"
#include "rdr2/records.hpp"
#include "rdr2/workspace.hpp"

namespace {

using namespace orvel;

void print_outcome(const rdr2::Rdr2Result<rdr2::Rdr2WorkspaceHandle>& opened) {
  std::string line = opened ? "ok" : opened.error().message();
  line += "\n";
  (void)::write(STDOUT_FILENO, line.data(), line.size());
}

int churn(std::uint64_t nth, const std::string& folder) {
  platform::testing::inject_file_fault(std::nullopt, nth,
                                       platform::testing::FaultAction::kill_after);
  for (int round = 0; round < 40; ++round) {
    // Names long enough that a torn write would show.
    auto bytes = rdr2::profile_meta_json({std::string(3000, static_cast<char>('a' + round % 2))});
    if (!bytes || !rdr2::write_workspace_file(folder, "profile.json", *bytes)) return 2;
    if (round % 4 == 0) {
      auto workspace = rdr2::open_rdr2_workspace();
      if (!workspace) return 3;
      std::error_code ignored;
      std::filesystem::remove(workspace->root / "owner", ignored);
    }
  }
  return 0;
}

int activate(std::uint64_t nth, const std::vector<std::string>& ids) {
  auto game = rdr2::find_rdr2_install();
  if (!game) return 4;
  platform::testing::inject_file_fault(std::nullopt, nth,
                                       platform::testing::FaultAction::kill_after);
  for (int round = 0; round < 12; ++round) {
    auto workspace = rdr2::open_rdr2_workspace();
    if (!workspace) return 3;
    auto done = rdr2::activate_rdr2_profile(*game, ids[round % ids.size()], *workspace);
    if (!done) {
      std::string line = done.error().message() + "\n";
      (void)::write(STDERR_FILENO, line.data(), line.size());
      return 5;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "open") {
    print_outcome(rdr2::open_rdr2_workspace());
    return 0;
  }
  if (mode == "hold") {
    auto opened = rdr2::open_rdr2_workspace();
    print_outcome(opened);
    char byte;
    while (::read(3, &byte, 1) > 0) {
    }
    return 0;
  }
  if (mode == "churn" && argc == 4) return churn(std::strtoull(argv[2], nullptr, 10), argv[3]);
  if (mode == "activate" && argc >= 4) {
    return activate(std::strtoull(argv[2], nullptr, 10),
                    std::vector<std::string>(argv + 3, argv + argc));
  }
  return 64;
}
